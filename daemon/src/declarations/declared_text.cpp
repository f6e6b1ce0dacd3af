/*
 * Measures and cuts UTF-8 text by characters instead of bytes. The walks take each step's length
 * from the lead byte alone, so broken input still moves forward and ends; continuation bytes are
 * not validated.
 */
#include "velvary/daemon/declarations/declared_text.hpp"

#include <algorithm>
#include <cstdint>

#include "velvary/protocol/white_space.hpp"

namespace velvary::daemon {
namespace {

// Length of the UTF-8 sequence that starts with this byte; a stray
// continuation byte counts alone so nothing loops.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The lead byte keeps its low 7 - length bits: for length 3 the mask is 0xFF >> 4 = 0x0F, so E2 80
// 94 gives 0x2014. A sequence cut off by the end of the text is decoded from the bytes that exist.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead;
    std::uint32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return value;
}

}  // namespace

// Empty text counts as blank.
bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto length = sequence_length(static_cast<unsigned char>(text[at]));
        if (!protocol::is_white_space(decode(text, at, length))) return false;
        at += length;
    }
    return true;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) at += sequence_length(static_cast<unsigned char>(text[at]));
    return count;
}

std::string first_scalars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        at += sequence_length(static_cast<unsigned char>(text[at]));
    // A truncated last sequence can carry `at` past the end, so the cut is clamped.
    return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace velvary::daemon
