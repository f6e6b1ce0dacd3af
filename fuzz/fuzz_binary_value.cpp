// Stored property values and property maps in their binary form.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "zorbin_values.hpp"

using namespace velvary;

namespace {

// Reads the input both as a single stored value and as a whole property map, with separate checks
// for each. What is read gets written and read again, and must come back the same under
// same_stored_value. Input that cannot be read, or that the writer refuses, ends only that half of
// the run.
void one_value(std::span<const std::uint8_t> input) {
    auto value = zorbin::value_from_binary(input);
    if (!value) return;
    // A value holding a subject that would read back otherwise is refused, not stored.
    auto bytes = zorbin::value_to_binary(*value);
    if (!bytes) return;
    auto again = zorbin::value_from_binary(*bytes);
    if (!again) fuzz::fail("written binary value does not read back", value->fmt(), again.error().text());
    fuzz::check(fuzz::same_stored_value(*again, *value), "binary value changed on a round trip", value->fmt(),
                again->fmt());
    // The second write is compared with the first, not with the input, so the input need not be in
    // the form the writer uses.
    auto bytes2 = zorbin::value_to_binary(*again);
    fuzz::check(bytes2 && *bytes2 == *bytes, "binary bytes changed on a round trip", value->fmt());
}

void property_map(std::span<const std::uint8_t> input) {
    auto propvals = zorbin::decode_propvals(input);
    if (!propvals) {
        // A refusal is checked as well: its message must carry the fixed prefix.
        fuzz::check(propvals.error().message.starts_with("Could not deserialize PropVals: "),
                    "stored map refused without its prefix", propvals.error().message);
        return;
    }
    // Refused only for a subject that would read back otherwise.
    auto bytes = zorbin::encode_propvals(*propvals);
    if (!bytes) return;
    auto read_back = zorbin::decode_propvals(*bytes);
    if (!read_back) fuzz::fail("encoded property map does not read back", read_back.error().message);
    // The loop below looks only for the original keys, so an extra one would slip past it: {a, b}
    // read back as {a, b, c} is caught by the size alone.
    fuzz::check(read_back->size() == propvals->size(), "property map does not read back");
    for (const auto& [key, item] : *propvals) {
        auto found = read_back->find(key);
        fuzz::check(found != read_back->end() && fuzz::same_stored_value(found->second, item),
                    "property changed on a round trip", key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    one_value(fuzz::as_bytes(data, size));
    property_map(fuzz::as_bytes(data, size));
    return 0;
}
