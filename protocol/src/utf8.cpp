/*
 * Validates, encodes and decodes UTF-8 by hand. Both validation and decoding rely on utf8_sequence
 * to judge multi-byte sequences and deal with ASCII themselves. Decoding replaces malformed input
 * with U+FFFD and keeps going, and the lossy copy and the character-wise prefix are built on it.
 */
#include "velvary/protocol/utf8.hpp"

namespace velvary::protocol {

// Returns the length, 2 to 4, of a valid sequence at i, or 0 with bad set to the offending offset.
// The index must lie inside s. ASCII also gives 0, so callers test for it first.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        // E0 80 80 would be an overlong form of a shorter sequence, so the second byte starts at
        // A0.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        // F4 90 would begin a value above 0x10FFFF.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = i;
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            // An offset equal to the size marks text that ends in mid-sequence.
            bad = s.size();
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            bad = i + k;
            return 0;
        }
    }
    return n;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Picks the shortest form for the value: 0x20AC falls in the three-byte branch and becomes E2 82
// AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Moves i past what it read, by at least one byte, which is what ends the callers' loops. The
// index must be inside s on entry.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) {
        // Skipping a single byte lets decoding resume at the next one: E2 82 41 yields U+FFFD
        // twice, then 'A'.
        ++i;
        return 0xFFFD;
    }
    // Indexed by sequence length; the first two slots are unused because n is at least 2 here.
    constexpr unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t c = b0 & lead_bits[n];
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    // Only a starting capacity: a malformed byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) append_utf8(out, decode_utf8(s, i));
    return out;
}

// Counts decoded characters, a malformed byte being one, so the cut never splits a valid sequence.
// The view shares the storage of s.
std::string_view first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n) decode_utf8(s, i);
    return s.substr(0, i);
}

}  // namespace velvary::protocol
