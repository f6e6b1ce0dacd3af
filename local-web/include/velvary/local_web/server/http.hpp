#pragma once
// The web server's requests and answers as plain values, so that routes,
// pages and the development layer are tested without a socket.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <spdlog/common.h>

#include "velvary/net/transport.hpp"

namespace velvary::local_web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct PeerAddress {
    boost::asio::ip::address address;
    std::uint16_t port = 0;

    // 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
    bool is_loopback() const;
};

struct WebRequest {
    std::string method;  // as sent, for example "GET"
    std::string target;  // path and query, as sent
    HeaderList headers;
    std::string body;
    PeerAddress peer;

    // The path part of the target, without the query string.
    std::string_view path() const;
    // The query string after the first '?', without it; empty when none.
    std::string_view query() const;
    // First header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct WebResponse {
    unsigned status = 200;
    HeaderList headers;  // in the order they are sent
    std::string body;
    // Set by a route that takes the connection over as a WebSocket: the
    // server runs the opening handshake and hands the connection to it.
    std::function<boost::asio::awaitable<void>(net::Transport)> upgrade = {};
    // The most bytes one incoming message of that WebSocket may hold; past
    // it the WebSocket layer fails the read and closes with 1009. None: the
    // transport's own limit.
    std::optional<std::size_t> upgrade_message_limit;

    std::optional<std::string_view> header(std::string_view name) const;
};

// The server's own refusal of a request to a WebSocket route that is not a
// valid opening handshake (GET, Connection: upgrade, Upgrade: websocket,
// version 13, a 16-byte key): 405, 400, or 426 naming the version it
// speaks. None for a valid handshake. A route checks this before anything
// of its own.
std::optional<WebResponse> websocket_handshake_refusal(const WebRequest& request);

// A bare status with an empty body and no headers.
WebResponse empty_response(unsigned status);
// 200 with one content-type header.
WebResponse content_response(std::string_view content_type, std::string body);

// Where the web server's events go: the daemon hands in its logger.
struct LogField {
    std::string key;
    std::string value;
};
using WebLogger = std::function<void(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                                     const std::vector<LogField>& fields)>;

inline constexpr std::string_view web_target = "velvary_local_web";
inline constexpr std::string_view dev_web_target = "velvary_local_web::dev_web";

}  // namespace velvary::local_web
