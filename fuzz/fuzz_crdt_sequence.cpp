// Document blobs taken into one document one after another, as a store takes
// its stored state and then what the hub sends: the input is split into
// blobs, each after its length (four bytes, most significant first, as a
// record's history entry holds them), and each blob's checksum is made to
// fit so that changed bytes reach the reader. A refused blob leaves the
// document as it was; whatever the document holds afterwards, its state and
// its whole snapshot read back into a fresh document with the same values,
// version and frontiers.
#include "fuzz_support.hpp"

#include <string>
#include <vector>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"

using namespace velvary;
using zorbin::crdt::Document;

namespace {

constexpr std::size_t prefix_len = 14;  // magic, format version, kind, checksum

std::int64_t no_time() { return 0; }

void reseal(std::vector<std::uint8_t>& blob) {
    if (blob.size() < prefix_len) return;
    const auto hash = zorbin::Blake3().update(std::span<const std::uint8_t>(blob).subspan(prefix_len)).finalize();
    std::copy(hash.begin(), hash.begin() + 8, blob.begin() + 6);
}

struct Seen {
    zorbin::crdt::CrdtMap values;
    zorbin::crdt::VersionVector version;
    zorbin::crdt::Frontiers frontiers;
    // Values read back bit for bit: a NaN is the same as itself.
    bool operator==(const Seen& other) const {
        return zorbin::crdt::same_values(values, other.values) && version == other.version &&
               frontiers == other.frontiers;
    }
};

Seen seen(const Document& d) { return Seen{d.whole_value(), d.version(), d.frontiers()}; }

void reads_back(const Document& doc, const std::vector<std::uint8_t>& blob, const char* what) {
    Document copy(8, no_time);
    auto status = copy.import(blob);
    if (!status) fuzz::fail(what, "does not read back", status.error());
    const Seen a = seen(doc), b = seen(copy);
    fuzz::check(zorbin::crdt::same_values(a.values, b.values), what, "values changed");
    fuzz::check(a.version == b.version, what, "version changed");
    fuzz::check(a.frontiers == b.frontiers, what, "frontiers changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto blobs = zorbin::db::split_crdt_history_entry(fuzz::as_bytes(data, size));
    if (!blobs || blobs->size() > 16) return 0;
    Document doc(7, no_time);
    for (auto& blob : *blobs) {
        reseal(blob);
        const Seen before = seen(doc);
        auto status = doc.import(blob);
        if (!status) fuzz::check(seen(doc) == before, "a refused blob changed the document", status.error());
    }
    reads_back(doc, doc.export_state(), "the state");
    reads_back(doc, doc.export_snapshot(), "the whole snapshot");
    return 0;
}
