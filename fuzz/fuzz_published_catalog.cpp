// The published catalogue document (schema, revision and every game's entry).
#include "fuzz_support.hpp"

#include "velvary/catalog/entry.hpp"

using namespace velvary;

// Reads the input as a catalogue, writes the document again from its three parts and aborts unless
// that text reads back as an equal value. Refused input ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto published = catalog::PublishedCatalog::read_json(fuzz::as_text(data, size));
    if (!published) return 0;
    std::string written = "{\"schema\":" + std::to_string(published->schema) + ",\"revision\":";
    // The revision is text, so quotes inside it need escaping; the schema number goes in bare.
    json::write_escaped_json_string(written, published->revision);
    written += ",\"games\":";
    catalog::write_catalog_entries_json(published->games, written);
    written += "}";
    auto again = catalog::PublishedCatalog::read_json(written);
    if (!again) fuzz::fail("written catalogue does not read back", written, again.error().text());
    fuzz::check(*again == *published, "catalogue changed on a round trip", written);
    return 0;
}
