// Document blobs (snapshots and updates) and encoded versions. The input is
// read twice: as it is, and as the body of a blob whose checksum is made to
// fit, so that the reader past the checksum is reached.
#include "crdt_sealed.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <vector>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/crdt/document_text.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/update_diff.hpp"

using namespace velvary;
using zorbin::crdt::Document;

namespace {

void one_blob(std::span<const std::uint8_t> blob) {
    (void)zorbin::crdt::decode_blob_meta(blob);
    Document doc(7, [] { return std::int64_t{0}; });
    auto status = doc.import(blob);
    if (!status) {
        fuzz::check(doc.version().empty(), "a refused blob changed the document");
        return;
    }
    // Whatever was taken reads back the same from its snapshot.
    Document copy(8, [] { return std::int64_t{0}; });
    auto again = copy.import(doc.export_snapshot());
    fuzz::check(again.has_value(), "a snapshot does not read back", again ? "" : again.error());
    fuzz::check(zorbin::crdt::same_values(copy.whole_value(), doc.whole_value()),
                "document changed through its snapshot");
    fuzz::check(copy.version() == doc.version(), "version changed through its snapshot");
    // The resource layer's reads and diff walk the same state.
    auto shared = zorbin::CrdtDoc(std::move(doc));
    (void)zorbin::read_crdt_properties(shared);
    (void)zorbin::read_crdt_entries(shared);
    (void)zorbin::crdt_first_change(shared);
    (void)zorbin::propvals_from_crdt_doc(shared);
    (void)zorbin::crdt_document_text(shared);
    (void)zorbin::import_crdt_update_and_diff(shared, blob, "https://zorbin.example/r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::as_bytes(data, size);
    one_blob(input);
    if (size > 0) one_blob(sealed(input.subspan(1), data[0] % 2 == 0 ? 1 : 2, data[0] % 4 < 2 ? 1 : 2));
    auto frontiers = zorbin::crdt::decode_frontiers(input);
    if (frontiers) {
        auto back = zorbin::crdt::decode_frontiers(zorbin::crdt::encode_frontiers(*frontiers));
        fuzz::check(back && *back == *frontiers, "encoded version does not read back");
    }
    return 0;
}
