// The gate of the host's own routes: which peers, Host headers and marker
// headers get through.

#include "velvary/local_web/server/host_guard.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using boost::asio::ip::make_address;

// Every row is handed straight to the guard as a HostGuardInput, so no router or socket takes
// part. Each refused row breaks a single condition and keeps the others valid, which ties a
// failure to one rule.
TEST(HostGuard, OnlyThisPcWithItsOwnNameAndTheMarker) {
    struct Case {
        const char* peer;
        // std::nullopt stands for a header that was not sent, while "" is one sent empty. For Host
        // both are refused.
        std::optional<std::string_view> host;
        std::optional<std::string_view> marker;
        Marker need;
        bool allowed;
    };
    // The passing rows show the tolerance: another 127.x address as peer or Host, a Host with or
    // without a port, and names in any letter case.
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:7913", "1", Marker::required, true},
        {"127.0.0.2", "localhost:7913", "1", Marker::required, true},
        {"::1", "[::1]:7913", "1", Marker::required, true},
        {"127.0.0.1", "LocalHost", "1", Marker::required, true},
        {"127.0.0.1", "127.9.8.7", std::nullopt, Marker::not_needed, true},
        // Phones on the LAN, and the IPv4 loopback dressed as IPv6.
        {"192.168.1.20", "127.0.0.1:7913", "1", Marker::required, false},
        {"10.0.0.1", "localhost", std::nullopt, Marker::not_needed, false},
        {"::ffff:127.0.0.1", "127.0.0.1:7913", "1", Marker::required, false},
        {"fe80::1", "[::1]", "1", Marker::required, false},
        // A foreign name pointed at 127.0.0.1 (DNS rebinding), or none at all.
        {"127.0.0.1", "evil.example:7913", "1", Marker::required, false},
        {"127.0.0.1", "localhost.evil.example", "1", Marker::not_needed, false},
        {"127.0.0.1", "127.0.0.1.evil.example", "1", Marker::not_needed, false},
        {"127.0.0.1", "192.168.1.5:7913", "1", Marker::required, false},
        {"127.0.0.1", std::nullopt, "1", Marker::required, false},
        {"127.0.0.1", "", "1", Marker::required, false},
        {"127.0.0.1", "localhost:", "1", Marker::required, false},
        {"127.0.0.1", "localhost:99999", "1", Marker::required, false},
        {"127.0.0.1", "0127.0.0.1", "1", Marker::required, false},
        {"127.0.0.1", "[::2]:7913", "1", Marker::required, false},
        // The marker: exactly "1" where it is needed.
        {"127.0.0.1", "127.0.0.1:7913", std::nullopt, Marker::required, false},
        {"127.0.0.1", "127.0.0.1:7913", "true", Marker::required, false},
        {"127.0.0.1", "127.0.0.1:7913", "1 ", Marker::required, false},
    };
    for (const auto& c : cases) {
        // make_address throws on text that is no address, so a mistyped peer ends the test instead
        // of passing as a refusal.
        HostGuardInput input{make_address(c.peer), c.host, c.marker};
        EXPECT_EQ(host_guard(input, c.need), c.allowed)
            << c.peer << " host=" << c.host.value_or("(none)") << " marker=" << c.marker.value_or("(none)");
    }
}

TEST(HostGuard, ReadsTheFirstHeadersOfARequest) {
    WebRequest request;
    request.peer.address = make_address("127.0.0.1");
    // The two marker spellings are one header to the guard, because names compare without case.
    // The first value, "1", decides here; the next request swaps the order and "0" decides.
    request.headers = {{"Host", "localhost:7913"}, {"X-Velvary-Host", "1"}, {"x-velvary-host", "0"}};
    EXPECT_TRUE(host_guard(request, Marker::required));
    request.headers = {{"Host", "localhost:7913"}, {"x-velvary-host", "0"}, {"X-Velvary-Host", "1"}};
    EXPECT_FALSE(host_guard(request, Marker::required));
    // Same request with its leading "0": where the marker is not needed, its value does not count.
    EXPECT_TRUE(host_guard(request, Marker::not_needed));
}

}  // namespace
}  // namespace velvary::local_web
