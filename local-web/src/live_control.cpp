#include "velvary/local_web/live_control.hpp"

#include "velvary/local_web/web_records.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <optional>
#include <memory>
#include <mutex>

namespace velvary::local_web {

namespace {

bool transfer_library_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    // Taking less than offered ends the transfer: a reply without end must
    // not grow without bound.
    if (size * count > live_control_reply_limit - body->size()) return 0;
    body->append(data, size * count);
    return size * count;
}

// The fixed options of every live-control transfer.
bool configure(CURL* handle) {
    const long timeout_ms = std::chrono::milliseconds(LiveControlHttp::timeout).count();
    return curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           // An empty proxy switches off both configured and environment proxies.
           curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
}

Easy new_transfer() {
    if (!transfer_library_ready()) return nullptr;
    Easy handle(curl_easy_init());
    if (handle && !configure(handle.get())) handle.reset();
    return handle;
}

// The whole file, or none when it cannot be opened or read (a folder included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        text.append(buf, n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}

}  // namespace

bool is_local_live_control(const zorbin::Url& address) {
    if (address.scheme() != "http") return false;
    const auto& host = address.host();
    return host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

std::expected<LiveControlHttp, std::string> LiveControlHttp::create() {
    if (!new_transfer()) return std::unexpected(std::string(no_http_client));
    return LiveControlHttp();
}

std::expected<HttpResponse, std::string> LiveControlHttp::send(const HttpRequest& request) const {
    auto address = zorbin::Url::parse(request.url);
    if (!address) return std::unexpected(std::string(bad_live_control_address));
    if (!is_local_live_control(*address)) return std::unexpected(std::string(live_control_not_local));

    Easy handle = new_transfer();
    if (!handle) return std::unexpected(std::string(no_http_client));
    CURL* h = handle.get();
    const std::string url = address->serialize();
    HttpResponse response;
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::unexpected(std::string(no_http_client));
        (void)headers.release();
        headers.reset(grown);
    }
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body) == CURLE_OK;
    if (ok && !request.body.empty()) {
        ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
                 CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    }
    if (!ok) return std::unexpected(std::string(no_http_client));
    const CURLcode done = curl_easy_perform(h);
    if (done != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(done)));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::expected<LiveControl, std::string> live_control_client(const std::filesystem::path& token_file) {
    auto text = read_whole_file(token_file);
    if (!text) return std::unexpected(std::string(live_control_not_running));
    auto file = read_json_text<TokenFile>(*text);
    if (!file) return std::unexpected(std::string(live_control_not_running));
    auto address = zorbin::Url::parse(file->url);
    if (!address) return std::unexpected(std::string(bad_live_control_address));
    if (!is_local_live_control(*address)) return std::unexpected(std::string(live_control_not_local));
    auto client = LiveControlHttp::create();
    if (!client) return std::unexpected(std::move(client.error()));
    return LiveControl{std::move(*address), std::move(file->token), std::move(*client)};
}

std::expected<json::Value, std::string> json_rpc_call(LiveControl& control, std::string_view method,
                                                      json::Value params) {
    control.requests += 1;
    json::Object request{{"jsonrpc", json::Value("2.0")},
                         {"id", json::Value(control.requests)},
                         {"method", json::Value(method)},
                         {"params", std::move(params)}};
    HttpRequest http;
    http.method = "POST";
    http.url = control.address.serialize();
    http.headers = {{"authorization", "Bearer " + control.token}, {"content-type", "application/json"}};
    http.body = json::to_string(json::Value(std::move(request)));
    auto response = control.client.send(http);
    if (!response) return std::unexpected(std::string(live_control_no_answer));
    return read_json_rpc_reply(response->body);
}

std::expected<json::Value, std::string> read_json_rpc_reply(std::string_view body) {
    auto reply = json::parse(body);
    if (!reply) return std::unexpected(std::string(live_control_garbage));
    if (const json::Value* error = reply->find("error")) {
        const json::Value* message = error->find("message");
        if (message && message->is_string()) return std::unexpected(message->as_string());
    }
    const json::Value* result = reply->find("result");
    return result ? *result : json::Value();
}

}  // namespace velvary::local_web
