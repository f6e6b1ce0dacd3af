#pragma once
// Base64 (RFC 4648), standard and URL-safe alphabets.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::protocol {

// Standard alphabet, "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// URL-safe alphabet, no padding.
std::string encode_base64_url(std::span<const std::uint8_t> bytes);
std::string encode_base64_url(std::string_view bytes);

// Strict: standard alphabet, canonical padding, no stray characters, unused
// bits of the last symbol zero. The error is the decoder's own text:
// "Invalid symbol <byte>, offset <i>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <i>." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

}  // namespace velvary::protocol
