#pragma once
// The address under which phones on the local network reach the host's web
// server, and the filter over what the host reports. Finding the address
// asks the OS (platform/lan_address.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velvary::protocol {

// The web server's port, the one place it is written.
inline constexpr std::uint16_t web_port = 7913;

// The port a test asks for (VELVARY_TEST_WEB_PORT's text, as the program's
// configuration read it): a number from 1 to 65535; anything else, or
// nothing, means web_port.
std::uint16_t web_port_from_setting(const std::optional<std::string>& text);

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    // Dotted decimal, as in "192.168.1.20".
    std::string to_string() const;

    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// What the socket reported, filtered: 0.0.0.0 and 127.x.x.x are no LAN
// address (link-local and every other address is kept).
std::optional<Ipv4Address> usable_lan_address(Ipv4Address local);

// "http://<address>:<port>", or "http://127.0.0.1:<port>" without an address;
// the port is the one the web server bound.
std::string lan_base_url(const std::optional<Ipv4Address>& address, std::uint16_t port = web_port);

}  // namespace velvary::protocol
