#pragma once
// Hex digits, hex text and percent-decoding, shared by every reader and
// writer of such text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velvary::protocol {

// 0..15 for a hex digit of either case, -1 for anything else.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case hex digits per byte, appended to `out`.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_text(std::span<const std::uint8_t> bytes);
// The same for a text's bytes.
std::string hex_text(std::string_view bytes);

// `%XX` becomes its byte; a `%` not followed by two hex digits stays as
// written. A form-encoded text also reads `+` as a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace velvary::protocol
