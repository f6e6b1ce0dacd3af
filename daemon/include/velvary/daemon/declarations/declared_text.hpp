#pragma once
// Length and blankness of texts that games and phones declare. Limits count
// bytes unless they say characters (Unicode scalar values). Texts arrive as
// valid UTF-8 from the JSON reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace velvary::daemon {

// Empty, or only Unicode white space.
bool is_blank(std::string_view text);

// Unicode scalar values in the text.
std::size_t scalar_count(std::string_view text);

// The first `count` scalar values of the text.
std::string first_scalars(std::string_view text, std::size_t count);

}  // namespace velvary::daemon
