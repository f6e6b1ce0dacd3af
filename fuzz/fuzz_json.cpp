// The JSON engine's reader: every message, record and file goes through it.
#include "fuzz_support.hpp"

#include "velvary/protocol/json.hpp"

using namespace velvary;

// Parses the input, writes the value and parses that text again. The second value must equal the
// first and be written as the same text; input that does not parse is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    std::string text = json::to_string(*value);
    auto again = json::parse(text);
    // The checks below dereference again, so they rely on fail not returning.
    if (!again) fuzz::fail("written JSON does not read back", text, again.error().text());
    fuzz::check(*again == *value, "JSON value changed on a round trip", text, json::to_string(*again));
    fuzz::check(json::to_string(*again) == text, "JSON text changed on a round trip", text, json::to_string(*again));
    return 0;
}
