// What the launcher reads from its command line: the start options and the
// play link. Kept apart from the rest so the fuzz target links only these.
#include <cstdint>

#include "velvary/launcher/play_links.hpp"
#include "velvary/launcher/start_flow.hpp"

namespace velvary::launcher {

std::optional<std::string_view> parse_play_link(std::string_view link) {
    if (!link.starts_with(play_link_prefix)) return std::nullopt;
    const std::string_view id = link.substr(play_link_prefix.size());
    if (id.empty() || id.size() > 80) return std::nullopt;
    // Both ids would pass the character test below, so they have to be refused by name.
    if (id == "demo-game" || id == "lobby") return std::nullopt;
    const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(id.front())) return std::nullopt;
    for (char c : id) {
        if (!lower_or_digit(c) && c != '-') return std::nullopt;
    }
    return id;
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    // One plus is dropped: "+80" gives 80, but "++80" fails at the second plus.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
    std::uint32_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        // Once past 65535 the value stops growing, so a long run of digits cannot overflow 32
        // bits. The loop still checks the remaining characters, so "99999x" is reported as an
        // invalid digit, not as too large.
        if (!too_large) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            too_large = value > 65535;
        }
    }
    if (too_large) return std::unexpected(std::string("number too large to fit in target type"));
    if (value == 0) return std::unexpected(std::string("Port must not be zero"));
    return static_cast<std::uint16_t>(value);
}

// The first argument picks the form. A link must be the last argument, while anything after
// --choose-lobby or a port is ignored.
std::expected<StartOptions, std::string> read_start_options(std::span<const std::string> args) {
    StartOptions options;
    if (args.empty()) return options;
    if (args[0] == "--open-url") {
        if (args.size() < 2) return std::unexpected(std::string("Missing Velvary link"));
        auto id = parse_play_link(args[1]);
        if (!id || args.size() != 2) return std::unexpected(std::string("Invalid Velvary link"));
        options.game = std::string(*id);
        return options;
    }
    if (args[0] == "--choose-lobby") {
        options.choose_lobby = true;
        return options;
    }
    auto port = parse_port(args[0]);
    if (!port) return std::unexpected(port.error());
    options.port = *port;
    return options;
}

}  // namespace velvary::launcher
