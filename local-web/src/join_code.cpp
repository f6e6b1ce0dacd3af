#include "velvary/local_web/join_code.hpp"

namespace velvary::local_web {

std::string encode_join_code(std::span<const std::uint8_t> bytes) {
    std::string code;
    code.reserve(bytes.size());
    for (std::uint8_t b : bytes) code += join_code_alphabet[b % 32];
    return code;
}

namespace {
bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::string percent_encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

}  // namespace velvary::local_web
