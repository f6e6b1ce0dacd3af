#pragma once
// The address under which phones on the local network reach the host's web
// server. Found by asking the OS which local IPv4 address it would send from
// towards an outside address; nothing is sent and nothing is cached.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velvary::protocol {

inline constexpr std::uint16_t web_port = 7913;

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    // Dotted decimal, as in "192.168.1.20".
    std::string to_string() const;

    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// What the socket reported, filtered: 0.0.0.0 and 127.x.x.x are no LAN
// address (link-local and every other address is kept).
std::optional<Ipv4Address> usable_lan_address(Ipv4Address local);

// Binds a UDP socket to 0.0.0.0:0, connects it to target:port (no datagram
// is sent) and gives the local address the OS chose for that route, as is.
// None on any failure. The socket is closed in every case.
std::optional<Ipv4Address> local_address_towards(Ipv4Address target, std::uint16_t port);

// The local address towards 203.0.113.1:80 (TEST-NET-3, never a real peer),
// when it is usable.
std::optional<Ipv4Address> probe_lan_address();

// "http://<address>:7913", or "http://127.0.0.1:7913" without an address.
std::string lan_base_url(const std::optional<Ipv4Address>& address);
// Probes anew on every call.
std::string lan_base_url();

}  // namespace velvary::protocol
