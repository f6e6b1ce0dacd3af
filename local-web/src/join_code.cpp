/*
 * Turns bytes into a join code, one character per byte.
 */
#include "velvary/local_web/join_code.hpp"

namespace velvary::local_web {

std::string encode_join_code(std::span<const std::uint8_t> bytes) {
    std::string code;
    code.reserve(bytes.size());
    // 256 is a multiple of 32, so evenly spread bytes give evenly spread characters.
    for (std::uint8_t b : bytes) code += join_code_alphabet[b % 32];
    return code;
}

}  // namespace velvary::local_web
