/*
 * Finds the game's local control endpoint through a token file and makes JSON-RPC calls to it over
 * HTTP. live_control_client reads the file, checks the address it names and returns a LiveControl
 * holding address, token and client. json_rpc_call then builds each request from that LiveControl,
 * passes it to LiveControlHttp::send and hands the reply body to read_json_rpc_reply. The address
 * is checked on loading and again on every send, so a request built elsewhere meets the same rule.
 */
#include "velvary/local_web/live_control.hpp"

#include "velvary/local_web/web_records.hpp"

#include "velvary/net/http_client.hpp"

#include <cstdio>
#include <optional>
#include <memory>

namespace velvary::local_web {

namespace {

// The whole file, or none when it cannot be opened or read (a folder included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // The deleter closes the file on every return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        text.append(buf, n);
        // A short read means the end or an error, which ferror tells apart below. A 5000-byte file
        // reads 4096, then 904, and stops; one of 8192 bytes needs a third read that yields 0.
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

// The only check for a null client: send dereferences client_ without asking again.
std::expected<LiveControlHttp, std::string> LiveControlHttp::create(std::shared_ptr<net::HttpClient> client) {
    if (!client) return std::unexpected(std::string(no_http_client));
    return LiveControlHttp(std::move(client));
}

boost::asio::awaitable<std::expected<HttpResponse, std::string>> LiveControlHttp::send(HttpRequest request) const {
    using Failure = std::unexpected<std::string>;
    auto address = zorbin::Url::parse(request.url);
    if (!address) co_return Failure(std::string(bad_live_control_address));
    if (!is_local_live_control(*address)) co_return Failure(std::string(live_control_not_local));

    net::HttpRequest http;
    http.method = std::move(request.method);
    // Sent as serialized from the parsed address, so the request goes to exactly what the check
    // above saw, not to the caller's raw text.
    http.url = address->serialize();
    http.headers = std::move(request.headers);
    if (!request.body.empty()) http.body = std::move(request.body);
    http.timeout = std::chrono::milliseconds(timeout);
    // A reply without end must not grow without bound.
    http.max_body_bytes = live_control_reply_limit;
    // The address is local plain http, checked above; a redirect is a reply
    // like any other, and loopback never goes through a proxy.
    http.allow_plain_http = true;
    http.max_redirects = 0;
    auto reply = co_await client_->request(std::move(http));
    // Only a failed exchange is an error here; a reply with any HTTP status goes back to the
    // caller as a response.
    if (!reply) co_return Failure(std::move(reply.error().message));
    co_return HttpResponse{reply->status, std::move(reply->body)};
}

// A file that cannot be read and one that does not parse both count as the game not running. The
// address gets errors of its own, so a readable file with a bad or remote url is told apart.
std::expected<LiveControl, std::string> live_control_client(const std::filesystem::path& token_file,
                                                            std::shared_ptr<net::HttpClient> client) {
    auto text = read_whole_file(token_file);
    if (!text) return std::unexpected(std::string(live_control_not_running));
    auto file = read_json_text<TokenFile>(*text);
    if (!file) return std::unexpected(std::string(live_control_not_running));
    auto address = zorbin::Url::parse(file->url);
    if (!address) return std::unexpected(std::string(bad_live_control_address));
    if (!is_local_live_control(*address)) return std::unexpected(std::string(live_control_not_local));
    auto http = LiveControlHttp::create(std::move(client));
    if (!http) return std::unexpected(std::move(http.error()));
    return LiveControl{std::move(*address), std::move(file->token), std::move(*http)};
}

boost::asio::awaitable<std::expected<json::Value, std::string>> json_rpc_call(LiveControl& control, std::string method,
                                                                              json::Value params) {
    // Counted up before use, so each call on one LiveControl carries its own id: after three calls
    // from 0, the next sends 4.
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
    auto response = co_await control.client.send(std::move(http));
    // The error text from send is replaced by one fixed message, so callers cannot tell a timeout
    // from a refused connection.
    if (!response) co_return std::unexpected(std::string(live_control_no_answer));
    co_return read_json_rpc_reply(response->body);
}

// An error with a text message wins over any result: {"error":{"message":"no such tool"}} fails
// with "no such tool". {"result":5} gives 5, and a reply with neither member gives a null value,
// not a failure.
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
