#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"

namespace velvary::json {

namespace {

constexpr int hex_value(char c) { return protocol::hex_digit_value(c); }

bool is_hex(char c) { return hex_value(c) >= 0; }

constexpr std::string_view urn_prefix = "urn:uuid:";
constexpr std::size_t group_starts[5] = {0, 9, 14, 19, 24};
constexpr std::size_t group_lengths[5] = {8, 4, 4, 4, 12};

// 32 hex digits, or the 8-4-4-4-12 form when `hyphens` is set.
std::optional<Uuid> decode(std::string_view s, bool hyphens) {
    Uuid u;
    std::size_t byte = 0;
    int high = -1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_value(s[i]);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            u.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    return u;
}

// The length of the UTF-8 character starting at `i` (1 for a stray byte).
std::size_t char_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Names the first fault of a text that did not parse.
std::string fault(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;
    bool plain = true;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, text.size() - 2);
        offset = 1;
        plain = false;
    } else if (text.starts_with(urn_prefix)) {
        body = text.substr(urn_prefix.size());
        offset = urn_prefix.size();
        plain = false;
    }
    std::size_t hyphens = 0;
    std::size_t bounds[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < body.size();) {
        const std::size_t n = char_length(body, i);
        if (body[i] == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (n > 1 || !is_hex(body[i])) {
            return fmt::format("invalid character: found `{}` at {}", body.substr(i, n), i + offset + 1);
        }
        i += n;
    }
    if (hyphens == 0 && plain) return fmt::format("invalid length: found {}", text.size());
    if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
    for (std::size_t g = 0; g < 4; ++g) {
        if (bounds[g] != group_starts[g + 1] - 1) {
            return fmt::format("invalid group length in group {}: expected {}, found {}", g, group_lengths[g],
                               bounds[g] - group_starts[g]);
        }
    }
    const std::size_t last = body.size() - group_starts[4];
    if (last == 12) return fmt::format("invalid length: found {}", text.size());
    return fmt::format("invalid group length in group 4: expected 12, found {}", last);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::optional<Uuid> u;
    if (text.size() == 32) {
        u = decode(text, false);
    } else if (text.size() == 36) {
        u = decode(text, true);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        u = decode(text.substr(1, 36), true);
    } else if (text.size() == 45 && text.starts_with(urn_prefix)) {
        u = decode(text.substr(urn_prefix.size()), true);
    }
    if (u) return *u;
    return std::unexpected("UUID parsing failed: " + fault(text));
}

std::string Uuid::to_string() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace velvary::json
