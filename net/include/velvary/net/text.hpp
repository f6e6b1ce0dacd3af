#pragma once
// Checks on incoming texts that every framing shares.

#include <string_view>

namespace velvary::net {

bool is_valid_utf8(std::string_view text);
// Valid UTF-8 made only of Unicode white space (or empty).
bool is_blank_line(std::string_view line);

}  // namespace velvary::net
