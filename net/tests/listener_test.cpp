// Sockets the servers open are close-on-exec: a child process started while
// they are open must not be able to accept on the port or use a peer's
// connection. Asio sets the flag on none of them by itself.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

}  // namespace
}  // namespace velvary::net
