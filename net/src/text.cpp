/*
 * Counts a line as blank only when it is valid UTF-8, checked first.
 */
#include "velvary/net/text.hpp"

#include "velvary/protocol/utf8.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::net {

bool is_blank_line(std::string_view line) { return protocol::is_valid_utf8(line) && protocol::is_blank(line); }

}  // namespace velvary::net
