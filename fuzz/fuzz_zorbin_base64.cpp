// Lenient base64 (keys and signatures in either alphabet, padded or not).
#include "fuzz_support.hpp"

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/subject.hpp"

using namespace velvary;

// Decodes the input leniently, then requires both written alphabets and every spelling variant of
// the input to decode to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto bytes = zorbin::decode_base64_lenient(text);
    if (!bytes) return 0;
    for (const std::string& spelling : {zorbin::encode_base64(*bytes), zorbin::encode_base64_url(*bytes)}) {
        auto again = zorbin::decode_base64_lenient(spelling);
        if (!again) fuzz::fail("written base64 does not read back", spelling, again.error().fmt());
        fuzz::check(*again == *bytes, "base64 bytes changed on a round trip", text, spelling);
    }
    // The variants are made from the input text itself, not from the decoded bytes, so they also
    // cover spellings the two encoders do not produce.
    for (const std::string& spelling : zorbin::base64_spelling_variants(text)) {
        auto again = zorbin::decode_base64_lenient(spelling);
        fuzz::check(again && *again == *bytes, "base64 spelling reads differently", text, spelling);
    }
    return 0;
}
