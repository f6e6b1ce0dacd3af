// Typed property-value maps and string lists in JSON, the enumeration name
// readers, and the stored filter operator. The first byte picks the reader.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/enum_names.hpp"
#include "velvary/zorbin/typed_json.hpp"
#include "zorbin_values.hpp"

using namespace velvary;

// Uses the first byte modulo 4 to choose a reader and gives it the remaining bytes. Input the
// reader refuses ends the run quietly, while accepted input must survive being written and read
// again. Maps go from JSON to the binary form, the other checked values return to the form they
// came from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto propvals = zorbin::parse_typed_propvals_json(text);
            if (!propvals) return 0;
            // What is read is stored: the stored form must hold it.
            auto bytes = zorbin::encode_propvals(*propvals);
            if (!bytes) return 0;
            auto again = zorbin::decode_propvals(*bytes);
            if (!again) fuzz::fail("typed map does not read back when stored", again.error().message);
            // Equal sizes, together with finding every original key below, rule out both lost and
            // added keys.
            fuzz::check(again->size() == propvals->size(), "typed map changed when stored");
            for (const auto& [key, value] : *propvals) {
                auto found = again->find(key);
                // Plain equality would be too strict here: storing sorts the object keys of Json
                // values, and NaN is unequal to itself.
                fuzz::check(found != again->end() && fuzz::same_stored_value(found->second, value),
                            "typed map value changed when stored", key);
            }
            return 0;
        }
        case 1: {
            auto list = zorbin::parse_string_list_json(text);
            if (list) fuzz::check_text_round_trip(*list, [](std::string_view t) { return zorbin::parse_string_list_json(t); });
            return 0;
        }
        case 2: {
            // Each reader gets its own scanner, so that each starts at the beginning of the text.
            json::Scanner a(text), b(text), c(text);
            (void)zorbin::read_granularity_json(a);
            (void)zorbin::read_aggregate_function_json(b);
            if (auto op = zorbin::deserialize_filter_operator(c)) {
                std::string written = "\"" + std::string(zorbin::filter_operator_name(*op)) + "\"";
                json::Scanner back(written);
                auto again = zorbin::deserialize_filter_operator(back);
                fuzz::check(again && *again == *op, "filter operator name does not read back", written);
            }
            return 0;
        }
        default: {
            // Bytes left over after the operator are accepted in the input, but the operator's own
            // written form must be used up completely, hence at_end() below.
            zorbin::BinaryReader reader(fuzz::as_bytes(data + 1, size - 1));
            auto op = zorbin::read_binary_filter_operator(reader);
            if (!op) return 0;
            zorbin::BinaryWriter writer;
            zorbin::write_binary_filter_operator(*op, writer);
            zorbin::BinaryReader back(writer.bytes());
            auto again = zorbin::read_binary_filter_operator(back);
            fuzz::check(again && *again == *op && back.at_end(), "stored filter operator does not read back");
            return 0;
        }
    }
}
