#include "velvary/net/text.hpp"

#include "velvary/protocol/utf8.hpp"

namespace velvary::net {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_blank_line(std::string_view line) {
    if (!protocol::is_valid_utf8(line)) return false;
    for (std::size_t i = 0; i < line.size();) {
        if (!is_white_space(protocol::decode_utf8(line, i))) return false;
    }
    return true;
}

}  // namespace velvary::net
