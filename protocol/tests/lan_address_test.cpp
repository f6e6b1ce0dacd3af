#include "velvary/protocol/lan_address.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace velvary::protocol {
namespace {

Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4Address{{a, b, c, d}}; }

TEST(LanAddress, OnlyUnspecifiedAndLoopbackAddressesAreRefused) {
    struct Case {
        Ipv4Address local;
        bool usable;
    };
    const std::vector<Case> cases = {
        {ip(0, 0, 0, 0), false},       {ip(127, 0, 0, 1), false},  {ip(127, 255, 255, 254), false},
        {ip(127, 0, 0, 0), false},     {ip(192, 168, 1, 20), true}, {ip(169, 254, 7, 9), true},
        {ip(10, 0, 0, 1), true},       {ip(0, 0, 0, 1), true},      {ip(128, 0, 0, 1), true},
        {ip(126, 255, 255, 255), true}, {ip(1, 127, 0, 0), true},
    };
    for (const auto& c : cases) {
        const auto got = usable_lan_address(c.local);
        EXPECT_EQ(got.has_value(), c.usable) << c.local.to_string();
        if (got) {
            EXPECT_EQ(*got, c.local);
        }
    }
}

TEST(LanAddress, BaseUrlUsesThePortAndFallsBackToLoopback) {
    struct Case {
        std::optional<Ipv4Address> address;
        std::string url;
    };
    const std::vector<Case> cases = {
        {ip(192, 168, 1, 20), "http://192.168.1.20:7913"},
        {ip(169, 254, 0, 255), "http://169.254.0.255:7913"},
        {ip(10, 0, 0, 7), "http://10.0.0.7:7913"},
        {std::nullopt, "http://127.0.0.1:7913"},
    };
    for (const auto& c : cases) EXPECT_EQ(lan_base_url(c.address), c.url);
}

// Loopback only: the route towards 127.0.0.1 picks 127.0.0.1, which also
// shows the octets come back in order; the probe would refuse it.
TEST(LanAddress, SocketReportsTheSourceAddressOfTheRoute) {
    const auto local = local_address_towards(ip(127, 0, 0, 1), 9);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->to_string(), "127.0.0.1");
    EXPECT_EQ(usable_lan_address(*local), std::nullopt);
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
}  // namespace velvary::protocol
