/*
 * Builds an http base URL from an optional IPv4 address and a port, after screening both:
 * unspecified and loopback addresses become empty, and an unusable port setting becomes the
 * default.
 */
#include "velvary/protocol/lan_address.hpp"

#include <charconv>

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

std::uint16_t web_port_from_setting(const std::optional<std::string>& text) {
    if (!text || text->empty()) return web_port;
    unsigned value = 0;
    auto [end, err] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars stops at the first non-digit, so the end check is what refuses "8080x". 65536
    // parses too, and would wrap to 0 in the cast below.
    if (err != std::errc{} || end != text->data() + text->size() || value == 0 || value > 65535) return web_port;
    return static_cast<std::uint16_t>(value);
}

std::string lan_base_url(const std::optional<Ipv4Address>& address, std::uint16_t port) {
    return fmt::format("http://{}:{}", address ? address->to_string() : std::string("127.0.0.1"), port);
}

}  // namespace velvary::protocol
