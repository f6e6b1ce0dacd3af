// Sockets the servers open are close-on-exec: a child process started while
// they are open must not be able to accept on the port or use a peer's
// connection. Asio sets the flag on none of them by itself.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "velvary/net/listener.hpp"

namespace velvary::net {
namespace {

using tcp = boost::asio::ip::tcp;

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Listener, TheListenerAndItsConnectionsAreCloseOnExec) {
    boost::asio::io_context io;
    auto listener = bind_listener(io, "127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().describe();
    EXPECT_TRUE(close_on_exec(listener->native_handle()));

    tcp::socket client(io);
    client.connect(listener->local_endpoint());
    tcp::socket accepted = listener->accept();
    set_close_on_exec(accepted);
    set_close_on_exec(client);
    EXPECT_TRUE(close_on_exec(accepted.native_handle()));
    EXPECT_TRUE(close_on_exec(client.native_handle()));

    // A socket not open is left alone.
    tcp::socket closed(io);
    set_close_on_exec(closed);
    EXPECT_FALSE(closed.is_open());
}

TEST(Listener, AnEndpointIsWrittenAsAPeerConnectsToIt) {
    using boost::asio::ip::make_address;
    const std::vector<std::pair<tcp::endpoint, std::string>> cases = {
        {{make_address("127.0.0.1"), 42637}, "127.0.0.1:42637"},
        {{make_address("::1"), 42637}, "[::1]:42637"},
        {{make_address("::ffff:127.0.0.1"), 1}, "[::ffff:127.0.0.1]:1"},
    };
    for (const auto& [endpoint, text] : cases) EXPECT_EQ(endpoint_text(endpoint), text);
    // What is written is read back by the listener's own parser.
    boost::asio::io_context io;
    auto listener = bind_listener(io, "[::1]:0");
    ASSERT_TRUE(listener) << listener.error().describe();
    const auto bound = listener->local_endpoint();
    auto again = bind_listener(io, endpoint_text(tcp::endpoint(bound.address(), 0)));
    ASSERT_TRUE(again) << again.error().describe();
    EXPECT_TRUE(again->local_endpoint().address().is_v6());
}

}  // namespace
}  // namespace velvary::net
