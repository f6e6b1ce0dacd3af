#include "velvary/protocol/lan_address.hpp"

#include <fmt/format.h>

namespace velvary::protocol {

std::string Ipv4Address::to_string() const {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::optional<Ipv4Address> usable_lan_address(Ipv4Address local) {
    if (local.octets == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return std::nullopt;
    if (local.octets[0] == 127) return std::nullopt;
    return local;
}

std::string lan_base_url(const std::optional<Ipv4Address>& address) {
    return fmt::format("http://{}:{}", address ? address->to_string() : std::string("127.0.0.1"), web_port);
}

}  // namespace velvary::protocol
