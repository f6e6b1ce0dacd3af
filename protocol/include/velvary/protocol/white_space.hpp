#pragma once
// The one white-space test of every reader of text.

#include <string_view>

namespace velvary::protocol {

// Unicode's White_Space property: the ASCII tab to carriage return and
// space, U+0085, the no-break spaces, the Ogham and typographic spaces and
// the line, paragraph and ideographic separators. Not the zero-width ones.
bool is_white_space(char32_t c);

// Whether the text holds nothing but white space (the empty text included).
// A byte that starts no well-formed UTF-8 sequence is not white space.
bool is_blank(std::string_view text);

// The text without the white space at its start, or at its two ends (views
// into it).
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace velvary::protocol
