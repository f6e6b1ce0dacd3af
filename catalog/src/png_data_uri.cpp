/*
 * Decodes embedded PNG art and accepts it by its header alone: signature, IHDR chunk type, width
 * and height. The pixel data and checksums are not examined.
 */
#include <array>

#include "velvary/catalog/validate.hpp"
#include "velvary/protocol/base64.hpp"

namespace velvary::catalog {

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";
// Base64 of the largest image allowed, rounded up to whole groups.
constexpr std::size_t kMaxPayload = 349528;
constexpr std::size_t kMinBytes = 33;  // signature, IHDR chunk head and its width and height
constexpr std::size_t kMaxBytes = 262144;
constexpr std::uint32_t kMaxSide = 1024;

// Needs `at + 3` inside `bytes`. The casts come before the shifts so that a high byte of 0x80 or
// more does not shift into the sign of an int. Bytes 00 00 04 00 give 1024.
std::uint32_t big_endian_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_png_data_uri(std::string_view text) {
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const std::string_view payload = text.substr(kPrefix.size());
    // Bounds the work before anything is decoded.
    if (payload.size() > kMaxPayload) return std::nullopt;
    // Standard alphabet, canonical "=" fill, no white space, unused bits zero.
    auto bytes = protocol::decode_base64_strict(payload);
    // The lower bound keeps the fixed reads below, up to byte 23, in range. The upper one is still
    // needed: a full payload without "=" decodes to 262146 bytes.
    if (!bytes || bytes->size() < kMinBytes || bytes->size() > kMaxBytes) return std::nullopt;
    constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if ((*bytes)[i] != signature[i]) return std::nullopt;
    }
    if ((*bytes)[12] != 'I' || (*bytes)[13] != 'H' || (*bytes)[14] != 'D' || (*bytes)[15] != 'R') return std::nullopt;
    const std::uint32_t width = big_endian_u32(*bytes, 16);
    const std::uint32_t height = big_endian_u32(*bytes, 20);
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace velvary::catalog
