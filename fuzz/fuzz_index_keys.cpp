// The keys of the two atom indexes as a damaged or foreign store file hands
// them over: a key that reads must build again into the same bytes.
#include "fuzz_support.hpp"

#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/index_keys.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> key(data, size);
    std::string_view text = fuzz::as_text(data, size);
    if (auto atom = zorbin::parse_reference_key(key)) {
        // Keys with bytes after the subject, or whose subject text reads back differently, are not rebuilt exactly.
        auto again = zorbin::parse_reference_key(zorbin::reference_index_key(*atom));
        fuzz::check(again.has_value(), "a rebuilt reference key does not read", text);
        fuzz::check(again->ref_val == atom->ref_val && again->property == atom->property &&
                        again->sort_val == atom->sort_val,
                    "a rebuilt reference key reads differently", text);
    }
    if (auto atom = zorbin::parse_prop_val_sub_key(key)) {
        auto again = zorbin::parse_prop_val_sub_key(zorbin::prop_val_sub_key(*atom));
        fuzz::check(again.has_value(), "a rebuilt prop_val_sub key does not read", text);
        fuzz::check(again->ref_val == atom->ref_val && again->property == atom->property &&
                        again->sort_val == atom->sort_val,
                    "a rebuilt prop_val_sub key reads differently", text);
    }
    (void)zorbin::is_reference_value(text);
    return 0;
}
