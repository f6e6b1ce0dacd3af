// Strict base64 as the protocol reads it (keys, tokens, binary fields).
#include "fuzz_support.hpp"

#include "velvary/protocol/base64.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto bytes = protocol::decode_base64_strict(text);
    if (!bytes) return 0;
    std::string written = protocol::encode_base64(*bytes);
    auto again = protocol::decode_base64_strict(written);
    if (!again) fuzz::fail("written base64 does not read back", written, again.error());
    fuzz::check(*again == *bytes, "base64 bytes changed on a round trip", text, written);
    // Strict means one spelling per byte string.
    fuzz::check(written == text, "strict base64 accepted a second spelling", text, written);
    return 0;
}
