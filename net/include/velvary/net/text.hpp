#pragma once
// Checks on incoming texts that every framing shares.

#include <string_view>

#include "velvary/protocol/utf8.hpp"

namespace velvary::net {

// Valid UTF-8 made only of Unicode white space (or empty).
bool is_blank_line(std::string_view line);

}  // namespace velvary::net
