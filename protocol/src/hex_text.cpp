/*
 * Writes bytes as lower-case hex and converts text to and from percent-encoding. The append
 * functions add to the caller's string, and the others build a new string with them. Decoding has
 * no failure: a "%" without two hex digits after it stays in the text.
 */
#include "velvary/protocol/hex_text.hpp"

namespace velvary::protocol {

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes);
    return out;
}

std::string hex_text(std::string_view bytes) {
    return hex_text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One pass, so decoded output is not decoded again: "%2541" gives "%41". The result may hold
// arbitrary bytes, not just valid UTF-8.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
            continue;
        }
        // Both digits must lie inside the text, so a "%" or "%4" at the end is copied unchanged.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Works on bytes, so a character of two UTF-8 bytes becomes two escapes when the set covers them.
// Text holding "%" survives a round trip only if the set encodes "%".
void append_percent_encoded(std::string& out, std::string_view text, const PercentEncodeSet& set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!set.encodes(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
}

std::string percent_encode(std::string_view text, const PercentEncodeSet& set) {
    std::string out;
    // A lower bound, as an encoded byte takes three characters.
    out.reserve(text.size());
    append_percent_encoded(out, text, set);
    return out;
}

}  // namespace velvary::protocol
