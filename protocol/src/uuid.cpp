/*
 * Parses, formats and generates UUIDs. Parsing chooses the accepted form by text length and hands
 * the digits to decode; only when that fails does fault scan the text again to word the error.
 * Formatting writes the hyphenated form, and random generation passes random bytes through v4 to
 * stamp the fixed bits.
 */
#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/random.hpp"

namespace velvary::json {

namespace {

constexpr int hex_value(char c) { return protocol::hex_digit_value(c); }

bool is_hex(char c) { return hex_value(c) >= 0; }

constexpr std::string_view urn_prefix = "urn:uuid:";
// Offsets of the five groups in the hyphenated form; a hyphen sits just before each start except
// the first.
constexpr std::size_t group_starts[5] = {0, 9, 14, 19, 24};
constexpr std::size_t group_lengths[5] = {8, 4, 4, 4, 12};

// 32 hex digits, or the 8-4-4-4-12 form when `hyphens` is set.
std::optional<Uuid> decode(std::string_view s, bool hyphens) {
    // Callers pass exactly 32 characters without hyphens or 36 with them. Both leave 32 digits,
    // which fill the 16 bytes exactly; a longer text would write past the array.
    Uuid u;
    std::size_t byte = 0;
    // Holds the first digit of a pair, with -1 meaning that none is pending.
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
            // The digits 3 and f combine as 3 << 4 | 15 = 0x3f.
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
        // A truncated or broken sequence counts as one byte, so the error text quotes just that
        // byte.
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Names the first fault of a text that did not parse.
std::string fault(std::string_view text) {
    // Strips the braces or the URN prefix but remembers the offset, so that reported positions
    // refer to the whole text.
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
            // Keeps the first four hyphen positions while counting further ones, since the count
            // itself goes into the message.
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (n > 1 || !is_hex(body[i])) {
            // Positions count from 1: a bad first character inside braces is reported at 2.
            return fmt::format("invalid character: found `{}` at {}", body.substr(i, n), i + offset + 1);
        }
        i += n;
    }
    // An unwrapped text without hyphens is judged by total length, whereas a wrapped one is
    // reported as a single group.
    if (hyphens == 0 && plain) return fmt::format("invalid length: found {}", text.size());
    if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
    for (std::size_t g = 0; g < 4; ++g) {
        // Stops at the first misplaced hyphen. The earlier ones were in place, so bounds[g] is not
        // below group_starts[g] and the subtraction cannot wrap. A first hyphen at 7 reports group
        // 0 with 7 digits.
        if (bounds[g] != group_starts[g + 1] - 1) {
            return fmt::format("invalid group length in group {}: expected {}, found {}", g, group_lengths[g],
                               bounds[g] - group_starts[g]);
        }
    }
    // With four hyphens in place the body holds at least 24 characters, so this cannot wrap
    // either.
    const std::size_t last = body.size() - group_starts[4];
    if (last == 12) return fmt::format("invalid length: found {}", text.size());
    return fmt::format("invalid group length in group 4: expected 12, found {}", last);
}

}  // namespace

// The lengths are 32 bare digits, 36 with hyphens, 38 with braces added and 45 with the
// nine-character URN prefix.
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

Uuid Uuid::v4(std::array<std::uint8_t, 16> bytes) {
    // The high half of byte 6 becomes version 4, so FF turns into 4F. Byte 8 gets the variant bits
    // 10, so FF turns into BF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid{bytes};
}

Uuid Uuid::random_v4() { return v4(protocol::random_bytes<16>()); }

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

void Uuid::append_to(std::string& out) const {
    const std::span<const std::uint8_t> all(bytes);
    protocol::append_hex(out, all.subspan(0, 4));
    // Byte offsets that follow a hyphen; the group from byte 10 has six bytes, the others two.
    static constexpr std::size_t hyphened[] = {4, 6, 8, 10};
    for (std::size_t from : hyphened) {
        out.push_back('-');
        protocol::append_hex(out, all.subspan(from, from == 10 ? 6 : 2));
    }
}

bool Uuid::is_nil() const {
    for (auto b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace velvary::json
