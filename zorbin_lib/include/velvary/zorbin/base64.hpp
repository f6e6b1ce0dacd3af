#pragma once
// Base64 (RFC 4648): the shared encoders and strict decoder, and the lenient
// decoder, which takes either alphabet with or without padding, as keys and
// signatures arrive both ways.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/base64.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

using Bytes = std::vector<std::uint8_t>;

using protocol::decode_base64_strict;
using protocol::encode_base64;
using protocol::encode_base64_url;

// Either alphabet, padding optional. Error: "Invalid key. Not valid Base64. " and the decoder's text.
Result<Bytes> decode_base64_lenient(std::string_view text);

}  // namespace velvary::zorbin
