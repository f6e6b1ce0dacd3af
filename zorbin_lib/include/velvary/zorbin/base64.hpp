#pragma once
// Base64 (RFC 4648). The strict decoder reads the standard alphabet with
// canonical "=" padding and nothing else; the lenient one takes either
// alphabet with or without padding, as keys and signatures arrive both ways.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet, "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// URL-safe alphabet, no padding.
std::string encode_base64_url(std::span<const std::uint8_t> bytes);
std::string encode_base64_url(std::string_view bytes);

// Strict: standard alphabet, canonical padding, no stray characters, unused
// bits of the last symbol zero. The error is the decoder's own text:
// "Invalid symbol <byte>, offset <i>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <i>." or "Invalid padding".
std::expected<Bytes, std::string> decode_base64_strict(std::string_view text);

// Either alphabet, padding optional. Error: "Invalid key. Not valid Base64. " and the decoder's text.
Result<Bytes> decode_base64_lenient(std::string_view text);

}  // namespace velvary::zorbin
