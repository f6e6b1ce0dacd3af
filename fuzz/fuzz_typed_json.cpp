// Property values in their typed JSON form ({"Integer": 5}, {"ZorbinUrl": "..."}).
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "zorbin_values.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = zorbin::value_from_typed_json(fuzz::as_text(data, size));
    if (!value) return 0;
    (void)value->fmt();
    // No typed JSON writer exists: what is read is stored, so the stored form must hold it.
    auto bytes = zorbin::value_to_binary(*value);
    if (!bytes) return 0;
    auto again = zorbin::value_from_binary(*bytes);
    if (!again) fuzz::fail("typed JSON value does not read back from binary", value->fmt(), again.error().text());
    fuzz::check(fuzz::same_stored_value(*again, *value), "typed JSON value changed when stored", value->fmt(), again->fmt());
    return 0;
}
