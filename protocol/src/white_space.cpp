/*
 * Tests and trims Unicode white space in UTF-8 text. Text is decoded from front to back, and the
 * trimmed results are views into the caller's storage.
 */
#include "velvary/protocol/white_space.hpp"

#include "velvary/protocol/utf8.hpp"

namespace velvary::protocol {

// These are the code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!is_white_space(decode_utf8(text, i))) return false;
    }
    // Empty text counts as blank.
    return true;
}

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding moves a copy, so begin stays in front of the first character to keep.
        std::size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    // Walk on and remember where the last character that is not white space ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Decoding has already advanced i past the character. For "a b " the end becomes 1, then
        // 3, and the final space leaves it there; all-white text gives an empty view.
        if (!is_white_space(decode_utf8(text, i))) end = i;
    }
    return text.substr(0, end);
}

}  // namespace velvary::protocol
