#pragma once
// UTF-8 helpers shared by every reader of raw text: well-formed means
// shortest forms only, no encoded surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velvary::protocol {

// Length of the well-formed sequence whose lead byte (>= 0x80) stands at `i`,
// or 0 with `bad` set to the index of the first byte that breaks it (the
// text's size when the sequence runs past the end).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad);

bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Decodes the code point at `i` and steps past it; a byte that starts no
// well-formed sequence is one U+FFFD.
char32_t decode_utf8(std::string_view text, std::size_t& i);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The first `count` code points of the text (all of it when it is shorter),
// never cut inside a character; a byte that starts no well-formed sequence
// counts as one, as decode_utf8 reads it.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace velvary::protocol
