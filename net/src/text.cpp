#include "velvary/net/text.hpp"

#include "velvary/protocol/utf8.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::net {

bool is_blank_line(std::string_view line) {
    if (!protocol::is_valid_utf8(line)) return false;
    for (std::size_t i = 0; i < line.size();) {
        if (!protocol::is_white_space(protocol::decode_utf8(line, i))) return false;
    }
    return true;
}

}  // namespace velvary::net
