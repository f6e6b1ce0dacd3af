#include "velvary/platform/lan_address.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace velvary::platform {
namespace {

Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4Address{{a, b, c, d}}; }

// Loopback only: the route towards 127.0.0.1 picks 127.0.0.1, which also
// shows the octets come back in order; the probe would refuse it.
TEST(LanAddress, SocketReportsTheSourceAddressOfTheRoute) {
    const auto local = local_address_towards(ip(127, 0, 0, 1), 9);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->to_string(), "127.0.0.1");
    EXPECT_EQ(protocol::usable_lan_address(*local), std::nullopt);
}

// In a network namespace of its own the host has no route at all (even
// loopback is down), so the probe fails and nothing can be reached.
TEST(LanAddress, HostWithoutNetworkGetsTheLoopbackForm) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
        const std::string text = (probe_lan_address() ? std::string("address") : std::string("none")) + " " +
                                 lan_base_url();
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[128];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no unprivileged network namespaces here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, "none http://127.0.0.1:7913");
}

}  // namespace
}  // namespace velvary::platform
