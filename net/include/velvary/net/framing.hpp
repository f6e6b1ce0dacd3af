#pragma once
// One TCP port carries two framings of the same texts: WebSocket (one text
// message each) and lines (one text per line feed). The first four bytes
// tell them apart.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velvary::net {

enum class Framing { lines, websocket };

// What detection fails with when the client closes before four bytes.
inline constexpr std::string_view closed_before_hello = "closed before hello";

// The framing and the bytes read to decide it, which the framing reads again.
struct FramingProbe {
    Framing framing = Framing::lines;
    std::string first_bytes;
};

// "GET " is a WebSocket handshake; anything else is lines.
Framing framing_of(std::string_view first_four);

// Sets no-delay and reads the first four bytes. Fails with
// closed_before_hello when the client closes first, or with the socket's error.
boost::asio::awaitable<std::expected<FramingProbe, std::string>> detect_framing(
    boost::asio::ip::tcp::socket& socket);

}  // namespace velvary::net
