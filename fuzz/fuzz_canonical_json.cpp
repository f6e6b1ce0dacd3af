// Canonical JSON: what is hashed and signed; it must be stable under rereading.
#include "fuzz_support.hpp"

#include "velvary/zorbin/canonical_json.hpp"

using namespace velvary;

// Parses the input as JSON, writes its canonical text, then parses and writes that text again.
// Both canonical texts must be identical, while the input itself may differ from them. Input that
// does not parse or has no canonical form is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    auto text = zorbin::canonical_json_string(*value);
    if (!text) return 0;
    auto again = json::parse(*text);
    if (!again) fuzz::fail("canonical JSON does not read back", *text, again.error().text());
    auto text2 = zorbin::canonical_json_string(*again);
    if (!text2) fuzz::fail("canonical JSON of canonical JSON fails", *text, text2.error().text());
    fuzz::check(*text == *text2, "canonical JSON changed on a round trip", *text, *text2);
    return 0;
}
