/*
 * Wraps crdt::Document in free functions over the CrdtDoc handle, and each document access runs as
 * a lambda through the handle's with. Functions take the handle as const even where they edit,
 * since the document sits behind its inner pointer. An edit joins one open change that reads see
 * at once; commits, blob exports, imports that are taken in, forks and a change of peer id close
 * it. Failures of the engine get a step name in front, and callers within the file pass such
 * errors on unchanged.
 */
#include "velvary/zorbin/crdt/crdt_doc.hpp"

#include <limits>

#include <fmt/format.h>

namespace velvary::zorbin {
namespace {

ZorbinError step_error(std::string_view step, std::string_view cause) {
    return ZorbinError::other_error(fmt::format("{}: {}", step, cause));
}

// Up to 999,999,999,999 a change's time is taken as seconds, above as
// milliseconds already. A document's bytes come from other hosts: a time
// that far before 1970 is clamped rather than multiplied past the range.
std::int64_t timestamp_millis(std::int64_t t) {
    // 1,700,000,000 becomes 1,700,000,000,000, while that larger number comes back as it is. The
    // limit times 1000 is about 10^15, far inside the 64-bit range.
    if (t > 999'999'999'999) return t;
    // Division truncates toward zero, giving -9,223,372,036,854,775; times 1000 that is still just
    // above the minimum.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / 1000;
    return t < lowest ? std::numeric_limits<std::int64_t>::min() : t * 1000;
}

}  // namespace

CrdtDoc::CrdtDoc(crdt::Document doc) : inner_(std::make_shared<Inner>(std::move(doc))) {}

// Values are counts, one past the last counter: 5 stands for operations 0 to 4.
CrdtVersionMap to_version_map(const crdt::VersionVector& vv) {
    CrdtVersionMap out;
    for (auto [peer, counter] : vv) out.emplace(peer, static_cast<std::int32_t>(counter));
    return out;
}

crdt::VersionVector from_version_map(const CrdtVersionMap& map) {
    crdt::VersionVector out;
    // A zero count says the same as a missing peer, and a negative one has no meaning as a count,
    // so both are dropped.
    for (auto [peer, counter] : map)
        if (counter > 0) out.emplace(peer, static_cast<crdt::Counter>(counter));
    return out;
}

CrdtDoc new_crdt_doc() { return CrdtDoc(crdt::Document()); }

CrdtDoc new_crdt_doc_with_clock(crdt::Clock clock) { return CrdtDoc(crdt::Document(crdt::random_peer_id(), clock)); }

// Fails when the blob does not decode or its folded state is refused. Changes that wait for
// missing dependencies are no failure: the new document holds them until these arrive.
Result<CrdtDoc> import_crdt_snapshot(std::span<const std::uint8_t> bytes) {
    crdt::Document doc;
    auto status = doc.import(bytes);
    if (!status) return std::unexpected(step_error("import of a snapshot failed", status.error()));
    return CrdtDoc(std::move(doc));
}

// The copy gets its own peer id because operation ids are peer and counter: if peer 7 had made 5
// operations, both documents would otherwise name their next one (7, 5). Edits still open are
// copied too, and set_peer commits them in the copy under the old id.
CrdtDoc copy_crdt_doc(const CrdtDoc& doc) {
    crdt::Document copy = doc.with([](crdt::Document& d) { return crdt::Document(d); });
    // The peer id is never invalid, so this cannot fail.
    (void)copy.set_peer(crdt::random_peer_id());
    return CrdtDoc(std::move(copy));
}

// True means that a change from these bytes is still waiting for its dependencies.
Result<bool> import_crdt_bytes(const CrdtDoc& doc, std::span<const std::uint8_t> bytes) {
    auto status = doc.with([&](crdt::Document& d) { return d.import(bytes); });
    if (!status) return std::unexpected(step_error("import of an update failed", status.error()));
    return status->pending;
}

// Success does not mean that the update is visible yet, as the pending flag is dropped here.
Result<void> apply_crdt_update(const CrdtDoc& doc, std::span<const std::uint8_t> bytes) {
    auto r = import_crdt_bytes(doc, bytes);
    if (!r) return std::unexpected(r.error());
    return {};
}

// With a folded base and a history source, this reads the history first and may replace the
// document's state with the fuller one.
Bytes export_crdt_snapshot(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) { return d.export_snapshot(); });
}

// Unlike the snapshot, this never reads the history source: a folded or long document is written
// as its state without the separate changes.
Bytes export_crdt_state(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) { return d.export_state(); });
}

void set_crdt_history_source(const CrdtDoc& doc, crdt::HistorySource source) {
    doc.with([&](crdt::Document& d) { d.set_history_source(std::move(source)); });
}

// When since does not cover the folded base, the history is loaded; a base that remains is sent
// along as state.
Bytes export_crdt_updates_since(const CrdtDoc& doc, const crdt::VersionVector& since) {
    return doc.with([&](crdt::Document& d) { return d.export_updates_since(since); });
}

CrdtVersionMap crdt_version_map(const CrdtDoc& doc) { return to_version_map(crdt_version_vector(doc)); }

crdt::VersionVector crdt_version_vector(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) { return d.version(); });
}

crdt::Frontiers crdt_frontiers(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) { return d.frontiers(); });
}

Result<CrdtBlobMeta> decode_crdt_blob_meta(std::span<const std::uint8_t> bytes) {
    auto meta = crdt::decode_blob_meta(bytes);
    if (!meta) return std::unexpected(step_error("decoding of blob metadata failed", meta.error()));
    return CrdtBlobMeta{meta->kind,
                        to_version_map(meta->start),
                        to_version_map(meta->end),
                        meta->start_frontiers,
                        meta->start_timestamp,
                        meta->end_timestamp,
                        meta->change_count};
}

Result<CrdtVersionMap> crdt_blob_version_map(std::span<const std::uint8_t> bytes) {
    auto meta = decode_crdt_blob_meta(bytes);
    if (!meta) return std::unexpected(meta.error());
    return meta->end_version;
}

Result<crdt::Frontiers> decode_crdt_frontiers(std::span<const std::uint8_t> bytes) {
    auto f = crdt::decode_frontiers(bytes);
    if (!f) return std::unexpected(step_error("decoding of a version failed", f.error()));
    return std::move(*f);
}

Bytes encode_crdt_frontiers(const crdt::Frontiers& frontiers) { return crdt::encode_frontiers(frontiers); }

// Frontiers naming operations the document does not hold add nothing, so the fork can turn out
// empty without an error.
Result<CrdtDoc> fork_crdt_doc_at(const CrdtDoc& doc, std::span<const std::uint8_t> encoded_frontiers) {
    auto f = decode_crdt_frontiers(encoded_frontiers);
    if (!f) return std::unexpected(f.error());
    return CrdtDoc(doc.with([&](crdt::Document& d) { return d.fork_at(*f); }));
}

// Entries are the last counter included, not the counts crdt_version_map gives: a peer with 5
// operations has 4 here.
Result<CrdtDoc> checkout_crdt_doc(const CrdtDoc& doc, const CrdtVersionMap& version) {
    crdt::VersionVector vv;
    for (auto [peer, last] : version) {
        if (last < 0) continue;
        // Keeps the count made below, one higher, within max_counter.
        if (static_cast<crdt::Counter>(last) >= crdt::max_counter)
            return std::unexpected(step_error("fork failed", fmt::format("{}: counter out of range", crdt::engine_name)));
        vv[peer] = static_cast<crdt::Counter>(last) + 1;
    }
    // The fork also takes in whatever the named operations depend on, so it can hold more than was
    // asked for. A counter beyond what the document holds is ignored, not lowered to the last
    // known one.
    return CrdtDoc(doc.with([&](crdt::Document& d) { return d.fork_at(vv); }));
}

Result<void> set_crdt_peer_id(const CrdtDoc& doc, std::uint64_t peer) {
    auto r = doc.with([&](crdt::Document& d) { return d.set_peer(peer); });
    if (!r) return std::unexpected(step_error("setting the peer id failed", r.error()));
    return {};
}

// Without an open change this does nothing and the message is lost. An empty message is stored as
// empty text, not as none.
void commit_crdt_doc(const CrdtDoc& doc, std::string_view message) {
    doc.with([&](crdt::Document& d) { d.commit(std::string(message)); });
}

// Deletion is an operation of its own with a stamp, recorded even if the key is absent, so that it
// can win over concurrent writes in a merge.
Result<void> remove_crdt_property(const CrdtDoc& doc, std::string_view property) {
    auto r = doc.with([&](crdt::Document& d) { return d.map_delete(crdt_roots::properties, property); });
    if (!r) return std::unexpected(step_error("removal failed", r.error()));
    return {};
}

std::optional<std::string> read_crdt_property(const CrdtDoc& doc, std::string_view property) {
    return doc.with([&](crdt::Document& d) -> std::optional<std::string> {
        auto slot = d.map_get(crdt_roots::properties, property);
        if (!slot) return std::nullopt;
        // A slot holds a plain value or a nested container; a container or a value other than text
        // reads as absent.
        auto v = std::get_if<crdt::CrdtValue>(&*slot);
        if (!v || !v->if_text()) return std::nullopt;
        return *v->if_text();
    });
}

std::map<std::string, crdt::CrdtValue> read_crdt_properties(const CrdtDoc& doc) {
    // An absent map container reads as an empty map, so the pointer is set as long as the root is
    // of map kind. Returning by value copies the map before the temporary is gone.
    return doc.with([](crdt::Document& d) { return *d.deep_value(crdt_roots::properties).if_map(); });
}

std::map<std::string, std::string> read_crdt_datatypes(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) {
        std::map<std::string, std::string> out;
        for (auto& [k, slot] : d.map_entries(crdt_roots::datatypes))
            if (auto v = std::get_if<crdt::CrdtValue>(&slot); v && v->if_text()) out.emplace(k, *v->if_text());
        return out;
    });
}

std::optional<CrdtFirstChange> crdt_first_change(const CrdtDoc& doc) {
    auto changes = doc.with([](crdt::Document& d) { return d.changes(); });
    // Points into the local list of changes, which must stay alive until the result is built.
    const crdt::ChangeMeta* best = nullptr;
    // On equal Lamport numbers the first one met stays. Folded changes are listed before logged
    // ones, and the open change is not listed.
    for (const auto& c : changes)
        if (!best || c.lamport < best->lamport) best = &c;
    if (!best) return std::nullopt;
    return CrdtFirstChange{best->message, timestamp_millis(best->timestamp), best->lamport};
}

// Empty both when there is no committed change and when the latest one carries no message.
std::optional<std::string> crdt_latest_message(const CrdtDoc& doc) {
    auto latest = doc.with([](crdt::Document& d) { return d.latest_change(); });
    if (!latest) return std::nullopt;
    return latest->message;
}

// The entry is written as one value: a later write to the same key replaces it whole, without
// merging fields.
Result<void> insert_crdt_entry(const CrdtDoc& doc, std::string_view key, crdt::CrdtMap entry) {
    auto r = doc.with([&](crdt::Document& d) { return d.map_set(crdt_roots::entries, key, std::move(entry)); });
    if (!r) return std::unexpected(step_error("insertion of an entry failed", r.error()));
    return {};
}

std::map<std::string, crdt::CrdtValue> read_crdt_entries(const CrdtDoc& doc) {
    return doc.with([](crdt::Document& d) { return *d.deep_value(crdt_roots::entries).if_map(); });
}

bool crdt_docs_equal_values(const CrdtDoc& a, const CrdtDoc& b) {
    if (a.same(b)) return true;
    // Compares visible content only: history, peers and deletions do not count, and roots that are
    // empty are left out on both sides.
    auto va = a.with([](crdt::Document& d) { return d.whole_value(); });
    auto vb = b.with([](crdt::Document& d) { return d.whole_value(); });
    return va == vb;
}

}  // namespace velvary::zorbin
