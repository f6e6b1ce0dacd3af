#include "velvary/zorbin/client/https_transfer.hpp"

#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

#include "velvary/protocol/utf8.hpp"
#include "velvary/net/trust.hpp"

namespace velvary::zorbin {

namespace {

struct Received {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Received*>(user);
    std::size_t n = size * count;
    if (r.body.size() + n > r.limit) {
        r.body.append(data, r.limit - r.body.size());
        r.too_large = true;
        return 0;
    }
    r.body.append(data, n);
    return n;
}

}  // namespace

std::expected<HttpsReply, HttpsFailure> https_transfer(const HttpsTransfer& transfer) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(HttpsFailure{true, "curl_easy_init failed"});
    char message[CURL_ERROR_SIZE] = {0};
    Received received;
    received.limit = transfer.max_body_bytes;
    curl_slist* headers = nullptr;
    for (const auto& header : transfer.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, transfer.allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const auto ca = net::tls_ca_file()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (transfer.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body->size()));
    }
    if (transfer.method != "GET" && transfer.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
    else if (transfer.method == "POST" && !transfer.body)
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (received.too_large && !transfer.cut_long_body) {
        return std::unexpected(
            HttpsFailure{false, fmt::format("response body larger than {} bytes", transfer.max_body_bytes)});
    }
    if (code != CURLE_OK && !(received.too_large && status != 0)) {
        return std::unexpected(
            HttpsFailure{false, message[0] ? std::string(message) : std::string(curl_easy_strerror(code))});
    }
    return HttpsReply{status, protocol::lossy_utf8(received.body)};
}

}  // namespace velvary::zorbin
