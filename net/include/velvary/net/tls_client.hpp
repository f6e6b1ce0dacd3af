#pragma once
// TLS for our clients: one context that always verifies the peer, and a
// WebSocket-over-TLS connect step that checks the server's name.
//
// Trust: the file named by SSL_CERT_FILE alone when it is set (tests point
// it at a throw-away CA), else the system store.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "velvary/net/resolve.hpp"

namespace velvary::net {

// Asio's TLS stream, not Beast's wrapper: with clang, Beast's wrapper makes the
// websocket's teardown call ambiguous.
using WssStream = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::beast::tcp_stream>>;

// A client context: TLS 1.2 or later, peer verification on. Fails when
// SSL_CERT_FILE names a file that does not load.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context();

// Before a handshake on `ssl`: the server's certificate must be for `host`
// (a DNS name, or the address itself for an IP literal), and a DNS name is
// sent as SNI (an IP literal is not a valid SNI name, so none is sent).
std::expected<void, std::string> prepare_tls_peer(SSL* ssl, std::string_view host);

// wss://host[:port][/path[?query]]; the port defaults to 443, the target to "/".
struct WssAddress {
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 443;
    std::string target = "/";
    friend bool operator==(const WssAddress&, const WssAddress&) = default;
};
std::expected<WssAddress, std::string> parse_wss_url(std::string_view url);

struct WssConnectOptions {
    // The whole connect: resolve, TCP, TLS and the WebSocket handshake.
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(20);
    // Largest incoming message the stream accepts afterwards.
    std::size_t max_message = 16 * 1024 * 1024;
    // Extra request headers for the handshake (e.g. a subprotocol).
    std::vector<std::pair<std::string, std::string>> headers;
    // The name lookup; the system's when empty.
    Resolver resolve;
};

// A connected, handshaken stream on the current coroutine's executor, its
// TCP deadline cleared (the WebSocket layer's own timeouts are off too; the
// caller sets what it needs). Errors read "<step>: <reason>", the step being
// "address", "resolve", "connect", "tls" or "websocket"; a timeout's reason
// is "timed out".
boost::asio::awaitable<std::expected<std::unique_ptr<WssStream>, std::string>> connect_wss(
    boost::asio::ssl::context& context, std::string url, WssConnectOptions options = {});

}  // namespace velvary::net
