/*
 * Runs one HTTP request on a client lent by the caller and collects the reply's status and body.
 * It turns the transfer's settings into a request, counts the body bytes itself as they arrive,
 * and then sorts the outcome into a reply or a failure. The callbacks write to locals of the
 * function, which are read once the request has returned.
 */
#include "velvary/zorbin/client/https_transfer.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "velvary/net/http_runtime.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin {

namespace {

// "Name: value" as the client takes it; "Name:" keeps its empty value,
// which takes the header out.
std::pair<std::string, std::string> header_of(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {std::string(line), std::string()};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return {std::string(line.substr(0, colon)), std::string(value)};
}

}  // namespace

std::expected<HttpsReply, HttpsFailure> https_transfer(const HttpsTransfer& transfer) {
    if (!transfer.http) return std::unexpected(HttpsFailure{true, std::string(no_http_client_given)});
    net::HttpRequest request;
    request.method = transfer.method;
    request.url = transfer.url;
    for (const auto& header : transfer.headers) request.headers.push_back(header_of(header));
    request.body = transfer.body;
    request.timeout = transfer.timeout;
    request.allow_plain_http = transfer.allow_plain_http;
    request.max_redirects = 0;
    // The limit is kept here: a long body may be cut rather than refused.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    long status = 0;
    bool head_seen = false;
    std::string body;
    bool too_large = false;
    request.on_head = [&](long code, std::optional<std::uint64_t>) {
        status = code;
        head_seen = true;
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        // A body of exactly the limit passes. With a limit of 10 and 8 bytes held, a piece of 5
        // adds 2, and false asks the client to stop.
        if (body.size() + piece.size() > transfer.max_body_bytes) {
            body.append(piece.substr(0, transfer.max_body_bytes - body.size()));
            too_large = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    auto reply = transfer.http->request(std::move(request));
    if (too_large && !transfer.cut_long_body) {
        return std::unexpected(
            HttpsFailure{false, fmt::format("response body larger than {} bytes", transfer.max_body_bytes), true});
    }
    // A body cut here may come back from the client as an error, yet it counts as a reply once the
    // head has given a status.
    if (!reply && !(too_large && status != 0)) {
        // Compares the client's message word for word, so the two texts must change together.
        const bool no_client = reply.error().message == "the HTTP client could not start";
        return std::unexpected(HttpsFailure{no_client, std::move(reply.error().message), head_seen});
    }
    // A cut can split a character; the lossy decoding keeps the text valid UTF-8.
    return HttpsReply{reply ? reply->status : status, protocol::lossy_utf8(body)};
}

}  // namespace velvary::zorbin
