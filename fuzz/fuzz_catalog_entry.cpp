// One catalogue entry file (catalog/games/<id>.json, downloaded catalogues).
#include "fuzz_support.hpp"

#include "velvary/catalog/entry.hpp"
#include "velvary/catalog/validate.hpp"

using namespace velvary;

// Reads a catalogue entry by two routes, straight from text and from a parsed JSON value, and
// compares them. An entry accepted from text is then validated, with the outcome ignored, and
// written back. The written text is held to more than the input: both routes must accept it and
// give the same entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto entry = catalog::CatalogEntry::read_json(text);
    if (auto parsed = json::parse(text)) {
        // The parsed-value reader judges repeated keys by their last occurrence,
        // so the two may differ in what they accept; where both accept, they agree.
        auto from_value = catalog::CatalogEntry::from_json_value(*parsed);
        // One reader refusing what the other takes is no failure here.
        if (entry && from_value) {
            fuzz::check(*entry == *from_value, "text and parsed readers disagree", entry->to_json(),
                        from_value->to_json());
        }
    }
    if (!entry) return 0;
    (void)catalog::validate_catalog_entry(*entry, "entry.json", true);
    (void)catalog::validate_local_catalog_entry(*entry, "entry.json");
    std::string written = entry->to_json();
    auto again = catalog::CatalogEntry::read_json(written);
    if (!again) fuzz::fail("written catalogue entry does not read back", written, again.error().text());
    fuzz::check(*again == *entry, "catalogue entry changed on a round trip", written, again->to_json());
    // Equal entries alone would not show that the writer is stable, so the text must match too.
    fuzz::check(again->to_json() == written, "catalogue text changed on a round trip", written, again->to_json());
    auto parsed = json::parse(written);
    if (!parsed) fuzz::fail("written catalogue entry is not JSON", written, parsed.error().text());
    // On text the writer produced, the leniency above no longer applies, so a refusal by this
    // reader is a failure.
    auto from_value = catalog::CatalogEntry::from_json_value(*parsed);
    if (!from_value) fuzz::fail("written catalogue entry does not read from its value", written, from_value.error().text());
    fuzz::check(*from_value == *entry, "catalogue entry read from its value differs", written, from_value->to_json());
    return 0;
}
