#pragma once
// The listening socket of a server and the accept errors that pass.

#include <expected>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "velvary/platform/error.hpp"

namespace velvary::net {

// Marks a socket close-on-exec. Asio opens and accepts without it, and a
// child started while the descriptor is open must not inherit it: a game
// holding the daemon's listener or another peer's connection could accept on
// the port or speak on that connection.
void set_close_on_exec(int native_handle);
template <typename Socket>
void set_close_on_exec(Socket& socket) {
    if (socket.is_open()) set_close_on_exec(socket.native_handle());
}

// Binds "host:port" ("[v6]:port" for IPv6; port 0 picks a free one) with
// address reuse, trying each resolved address in turn. Fails with the last
// attempt's system error, the resolver's, or invalid input for a text that
// is no host and port or names no address.
platform::Result<boost::asio::ip::tcp::acceptor> bind_listener(boost::asio::io_context& io, const std::string& text);

// A socket's error with its kind: the system's code where it is one (a
// refused bind, a failed accept), else an other error (the resolver's).
platform::Error error_of(const boost::system::error_code& ec);

// An accept error after which accepting goes on (descriptors or memory run
// out for a moment, the peer gave up), as opposed to a broken listener.
bool transient_accept_error(const boost::system::error_code& ec);

// An endpoint as a peer connects to it: "127.0.0.1:42637", "[::1]:42637".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace velvary::net
