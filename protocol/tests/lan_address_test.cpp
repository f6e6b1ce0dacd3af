/*
 * Checks which local IPv4 addresses may be offered to other devices on the network, and how the
 * base URL is built from an optional address and a port. A missing address leads to a loopback
 * URL.
 */
#include "velvary/protocol/lan_address.hpp"

#include <gtest/gtest.h>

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

// Leaving out the port gives 7913. An explicit port must also reach the loopback fallback, not
// just the URL with a real address.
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
    // A server bound elsewhere (a test's free port) is named on its own port.
    EXPECT_EQ(lan_base_url(ip(192, 168, 1, 20), 40123), "http://192.168.1.20:40123");
    EXPECT_EQ(lan_base_url(std::nullopt, 40123), "http://127.0.0.1:40123");
}

}  // namespace
}  // namespace velvary::protocol
