#pragma once
// The assistant's way into a running game's live control: the game writes a
// token file with its address and token; only plain http on this computer is
// accepted, and the client follows no redirect and uses no proxy, so the
// token never leaves the machine. The exchanges are coroutines on the web
// server's one HTTP client.

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/url.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velvary::net {
class HttpClient;
}

namespace velvary::local_web {

inline constexpr std::string_view live_control_not_running = "The game's live control is not running";
inline constexpr std::string_view bad_live_control_address = "Bad live-control address";
inline constexpr std::string_view live_control_not_local = "Live control must be on this computer";
inline constexpr std::string_view no_http_client = "No HTTP client";

// Scheme exactly http; host 127.0.0.1, [::1] or localhost as the parser
// normalises it. Port, path and query are not looked at.
bool is_local_live_control(const zorbin::Url& address);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

class LiveControlHttp {
public:
    static constexpr std::chrono::seconds timeout{40};

    // On `client`; "No HTTP client" without one.
    static std::expected<LiveControlHttp, std::string> create(std::shared_ptr<net::HttpClient> client);

    // Checks the address before anything is sent: no URL is "Bad
    // live-control address", anything but local plain http "Live control
    // must be on this computer". A redirect answer is returned as it is.
    // Cancelled (the losing side of `||`), the exchange ends at once.
    boost::asio::awaitable<std::expected<HttpResponse, std::string>> send(HttpRequest request) const;

private:
    explicit LiveControlHttp(std::shared_ptr<net::HttpClient> client) : client_(std::move(client)) {}
    std::shared_ptr<net::HttpClient> client_;
};

struct LiveControl {
    zorbin::Url address;
    std::string token;
    LiveControlHttp client;
    // The id of the last JSON-RPC request sent; the first one is 1.
    std::uint64_t requests = 0;
};

inline constexpr std::string_view live_control_no_answer = "The game's live control did not answer";
inline constexpr std::string_view live_control_garbage = "The game's live control answered garbage";
// A reply body beyond this ends the transfer (screenshots come as base64).
inline constexpr std::size_t live_control_reply_limit = 32 * 1024 * 1024;

// A JSON-RPC reply body: its "result" (null when absent), the error's text
// "message", or "answered garbage" for a body that is not one JSON value.
std::expected<json::Value, std::string> read_json_rpc_reply(std::string_view body);

// One JSON-RPC 2.0 call over HTTP POST with the game's bearer token: the
// reply's "result" (null when absent), or the failure text (the reply's
// error "message" when it has a text one). The HTTP status is not looked at.
// `control` must outlive the call.
boost::asio::awaitable<std::expected<json::Value, std::string>> json_rpc_call(LiveControl& control, std::string method,
                                                                              json::Value params);

// Reads the token file afresh on every call; the exchanges go through `client`.
std::expected<LiveControl, std::string> live_control_client(const std::filesystem::path& token_file,
                                                            std::shared_ptr<net::HttpClient> client);

}  // namespace velvary::local_web
