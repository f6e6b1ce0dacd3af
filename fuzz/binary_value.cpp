// Stored property values and property maps in their binary form.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "zorbin_values.hpp"

using namespace velvary;

namespace {

// Reads the input as one value, writes it and reads it again. Input that does not parse is no
// finding; a failure after a successful write is.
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
    // The second writing is compared with the first, not with the fuzzer's input, so input that
    // spells a value differently from the writer is accepted.
    auto bytes2 = zorbin::value_to_binary(*again);
    fuzz::check(bytes2 && *bytes2 == *bytes, "binary bytes changed on a round trip", value->fmt());
}

void property_map(std::span<const std::uint8_t> input) {
    zorbin::BinaryReader reader(input);
    auto propvals = zorbin::deserialize_propvals_binary(reader);
    if (!propvals) return;
    zorbin::BinaryWriter writer;
    if (!zorbin::serialize_propvals_binary(*propvals, writer)) return;
    zorbin::BinaryReader back(writer.bytes());
    auto read_back = zorbin::deserialize_propvals_binary(back);
    // at_end() catches bytes written beyond the map. Equal sizes, together with finding every key
    // below, rule out lost and added entries.
    fuzz::check(read_back && back.at_end() && read_back->size() == propvals->size(), "property map does not read back");
    for (const auto& [key, item] : *propvals) {
        auto found = read_back->find(key);
        fuzz::check(found != read_back->end() && fuzz::same_stored_value(found->second, item),
                    "property changed on a round trip", key);
    }
}

}  // namespace

// Both readers get the same bytes, so one corpus serves the two formats.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    one_value(fuzz::as_bytes(data, size));
    property_map(fuzz::as_bytes(data, size));
    return 0;
}
