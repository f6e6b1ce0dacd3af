// Entries of a record's document history as the store file holds them: split
// into their blobs, joined again byte for byte, and the blobs taken into a
// document at once, whose snapshot reads back as the same document.
#include "fuzz_support.hpp"

#include <algorithm>
#include <vector>

#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"

using namespace velvary;
using zorbin::crdt::Document;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::as_bytes(data, size);
    auto blobs = zorbin::db::split_crdt_history_entry(input);
    if (!blobs) return 0;
    const auto joined = zorbin::db::join_crdt_history_entry(*blobs);
    fuzz::check(joined.size() == input.size() && std::equal(joined.begin(), joined.end(), input.begin()),
                "a history entry does not join back to its bytes");
    Document doc(7, [] { return std::int64_t{0}; });
    auto status = doc.import_all(*blobs);
    if (!status) {
        fuzz::check(doc.version().empty(), "a refused history changed the document");
        return 0;
    }
    Document copy(8, [] { return std::int64_t{0}; });
    auto again = copy.import(doc.export_snapshot());
    fuzz::check(again.has_value(), "a snapshot does not read back", again ? "" : again.error());
    fuzz::check(zorbin::crdt::same_values(copy.whole_value(), doc.whole_value()),
                "document changed through its snapshot");
    fuzz::check(copy.version() == doc.version(), "version changed through its snapshot");
    return 0;
}
