// Percent-decoding of query strings and path pieces.
#include "fuzz_support.hpp"

#include "velvary/protocol/hex_text.hpp"

using namespace velvary;

// Decodes the input twice, the second time with the extra flag set, and aborts if either result is
// longer than the input text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::string plain = protocol::percent_decode(text);
    std::string spaced = protocol::percent_decode(text, true);
    fuzz::check(plain.size() <= text.size() && spaced.size() <= text.size(), "decoded text grew", text, plain);
    return 0;
}
