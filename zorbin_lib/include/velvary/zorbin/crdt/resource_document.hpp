#pragma once
// Keeping a resource's document, its property values, its stored snapshot
// (the LoroDoc value under loroUpdate) and its pending commit in step.
//
// The operations work on a view of the resource's slots, so that the
// resource type forwards to them: the subject, the property values, the
// loaded document (none: not loaded) and, of the pending commit, its removal
// set and its CRDT update.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

struct ResourceCrdtView {
    Subject& subject;
    PropVals& propvals;
    std::optional<CrdtDoc>& crdt_doc;
    std::set<std::string>& commit_remove;
    std::optional<Bytes>& commit_loro_update;
};

// The slots that the reading operations look at, from a view or from a
// resource that is not to be changed.
struct ResourceCrdtState {
    const Subject& subject;
    const PropVals& propvals;
    const std::optional<CrdtDoc>& crdt_doc;

    ResourceCrdtState(const Subject& s, const PropVals& p, const std::optional<CrdtDoc>& doc)
        : subject(s), propvals(p), crdt_doc(doc) {}
    ResourceCrdtState(const ResourceCrdtView& r) : subject(r.subject), propvals(r.propvals), crdt_doc(r.crdt_doc) {}
};

// What the values derived from a genesis certificate need of it.
struct GenesisFields {
    std::int64_t created_at = 0;
    std::array<std::uint8_t, 32> signer{};
    std::string parent;
    std::string drive;
};
// Reads a certificate from its bytes; none when they are not one. Where none
// is given, the certificate the genesis commits write is read.
using GenesisReader = std::function<std::optional<GenesisFields>(std::span<const std::uint8_t>)>;

std::string loro_update_property();

// A commit (its subject, or isA holding the Commit class) keeps no document.
bool resource_is_commit(const Subject& subject, const PropVals& propvals);

// `rebuild_peer`: the peer id a document rebuilt from property values gets;
// the store passes its own so that two stores never make equal operation ids.
Result<CrdtDoc> materialize_crdt_doc(const ResourceCrdtView& r, std::optional<std::uint64_t> rebuild_peer = {});
Result<void> ensure_materialized(const ResourceCrdtView& r, std::optional<std::uint64_t> rebuild_peer = {});
Result<void> remove_crdt_propval(const ResourceCrdtView& r, std::string_view property);
std::optional<Bytes> export_resource_snapshot(const ResourceCrdtView& r);
// The snapshot to store: none for a commit; else the loaded document's
// state, or the stored loroUpdate bytes when no document is loaded.
std::optional<Bytes> resource_snapshot_bytes(const ResourceCrdtState& r);
std::optional<Bytes> export_resource_updates(const ResourceCrdtView& r, const crdt::VersionVector& since);
void replace_resource_propvals(const ResourceCrdtView& r, PropVals propvals);
void replace_crdt_doc_with_snapshot(const ResourceCrdtView& r, Bytes snapshot);
PropVals propvals_with_crdt_snapshot(const ResourceCrdtState& r);
Result<void> clone_crdt_doc(const ResourceCrdtView& target, const ResourceCrdtView& source);
void from_crdt_parts(const ResourceCrdtView& r, CrdtDoc doc, Bytes snapshot, const LensRegistry* lenses = nullptr,
                     const GenesisReader& genesis = {});
void from_crdt_doc(const ResourceCrdtView& r, CrdtDoc doc, const GenesisReader& genesis = {});
// Commits the document's pending changes with `message` and puts into the
// commit what the stored snapshot lacks. Nothing without a loaded document.
Result<void> prepare_crdt_update(const ResourceCrdtView& r, std::string_view message);

// "c-<ms>-<6 of A-Z a-z 0-9>".
std::string crdt_commit_message(std::int64_t now_ms, std::mt19937_64& rng);
// The same with the current time and a per-thread generator seeded from the operating system.
std::string crdt_commit_message_now();

// Milliseconds since the Unix epoch (negative before it).
std::int64_t now_unix_ms();

PropVals propvals_from_crdt_doc(const CrdtDoc& doc, const GenesisReader& genesis = {});
std::optional<PropVals> propvals_from_crdt_bytes(std::span<const std::uint8_t> bytes, const GenesisReader& genesis = {});
std::optional<std::string> genesis_of_crdt_bytes(std::span<const std::uint8_t> bytes);

}  // namespace velvary::zorbin
