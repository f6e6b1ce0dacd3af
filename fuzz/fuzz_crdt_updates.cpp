// Document blobs taken into a fresh document, then carried over as updates:
// all its changes exported as one update blob, taken into another fresh
// document, give the same value and version. The input is read as it is and,
// to get past the checksum, as the body of a blob whose checksum is made to fit.
#include "crdt_sealed.hpp"
#include "fuzz_support.hpp"

#include <vector>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/document.hpp"

using namespace velvary;
using zorbin::crdt::Document;

namespace {

std::int64_t no_time() { return 0; }

void one_blob(std::span<const std::uint8_t> blob) {
    Document doc(7, no_time);
    auto status = doc.import(blob);
    if (!status) return;
    auto updates = doc.export_updates_since(zorbin::crdt::VersionVector{});
    Document copy(8, no_time);
    auto again = copy.import(updates);
    fuzz::check(again.has_value(), "exported updates do not read back", again ? "" : again.error());
    fuzz::check(!again->pending, "exported updates wait for changes they do not carry");
    fuzz::check(zorbin::crdt::same_values(copy.whole_value(), doc.whole_value()),
                "document changed through its updates");
    fuzz::check(copy.version() == doc.version(), "version changed through its updates");
    fuzz::check(copy.frontiers() == doc.frontiers(), "frontiers changed through its updates");
    // The updates once more change nothing, in either document.
    auto twice = copy.import(updates);
    fuzz::check(twice.has_value() && !twice->applied, "updates taken twice applied again");
    fuzz::check(zorbin::crdt::same_values(copy.whole_value(), doc.whole_value()),
                "updates taken twice changed the document");
    // And the copy exports the same updates from the same start.
    auto from_copy = copy.export_updates_since(zorbin::crdt::VersionVector{});
    Document third(9, no_time);
    auto third_status = third.import(from_copy);
    fuzz::check(third_status.has_value(), "re-exported updates do not read back", third_status ? "" : third_status.error());
    fuzz::check(zorbin::crdt::same_values(third.whole_value(), doc.whole_value()),
                "document changed through re-exported updates");
    fuzz::check(third.version() == doc.version(), "version changed through re-exported updates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::as_bytes(data, size);
    one_blob(input);
    if (size > 0) one_blob(sealed(input.subspan(1), data[0] % 2 == 0 ? 1 : 2, data[0] % 4 < 2 ? 1 : 2));
    return 0;
}
