#pragma once
// The one white-space test of every reader of text.

namespace velvary::protocol {

// Unicode's White_Space property: the ASCII tab to carriage return and
// space, U+0085, the no-break spaces, the Ogham and typographic spaces and
// the line, paragraph and ideographic separators. Not the zero-width ones.
bool is_white_space(char32_t c);

}  // namespace velvary::protocol
