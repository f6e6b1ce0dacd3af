#include <array>

#include "velvary/catalog/validate.hpp"

namespace velvary::catalog {

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";
// Base64 of the largest image allowed, rounded up to whole groups.
constexpr std::size_t kMaxPayload = 349528;
constexpr std::size_t kMinBytes = 33;  // signature, IHDR chunk head and its width and height
constexpr std::size_t kMaxBytes = 262144;
constexpr std::uint32_t kMaxSide = 1024;

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet, canonical "=" fill, no white space, unused bits zero.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t fill = 0;
    if (!text.empty() && text.back() == '=') fill = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t symbols = last ? 4 - fill : 4;
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int v = 0;
            if (k < symbols) {
                v = symbol_value(text[i + k]);
                if (v < 0) return std::nullopt;
            }
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (symbols == 4) out.push_back(static_cast<std::uint8_t>(bits));
        // Bits below the last whole byte must be zero.
        if (symbols == 3 && (bits & 0xFF) != 0) return std::nullopt;
        if (symbols == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

std::uint32_t big_endian_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_png_data_uri(std::string_view text) {
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const std::string_view payload = text.substr(kPrefix.size());
    if (payload.size() > kMaxPayload) return std::nullopt;
    auto bytes = decode_base64_strict(payload);
    if (!bytes || bytes->size() < kMinBytes || bytes->size() > kMaxBytes) return std::nullopt;
    constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if ((*bytes)[i] != signature[i]) return std::nullopt;
    }
    if ((*bytes)[12] != 'I' || (*bytes)[13] != 'H' || (*bytes)[14] != 'D' || (*bytes)[15] != 'R') return std::nullopt;
    const std::uint32_t width = big_endian_u32(*bytes, 16);
    const std::uint32_t height = big_endian_u32(*bytes, 20);
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
    return bytes;
}

}  // namespace velvary::catalog
