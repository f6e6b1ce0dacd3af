#pragma once
// Finding the host's LAN address: ask the OS which local IPv4 address it
// would send from towards an outside address; nothing is sent and nothing is
// cached.

#include "velvary/protocol/lan_address.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvary::platform {

using protocol::Ipv4Address;

// Binds a UDP socket to 0.0.0.0:0, connects it to target:port (no datagram
// is sent) and gives the local address the OS chose for that route, as is.
// None on any failure. The socket is closed in every case.
std::optional<Ipv4Address> local_address_towards(Ipv4Address target, std::uint16_t port);

// The local address towards 203.0.113.1:80 (TEST-NET-3, never a real peer),
// when it is usable.
std::optional<Ipv4Address> probe_lan_address();

// protocol::lan_base_url of a fresh probe.
std::string lan_base_url(std::uint16_t port = protocol::web_port);

}  // namespace velvary::platform
