#pragma once
// The document a resource carries beside its property values, and the thin
// layer through which the linked-data library creates, imports, exports,
// inspects and commits it. Root containers: the maps "properties",
// "datatypes", "entries" and "doc", and the text "documentContent".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

// A shared handle: copies reach the same document, one call at a time.
class CrdtDoc {
public:
    explicit CrdtDoc(crdt::Document doc);

    // Runs f on the document under its lock.
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(inner_->mutex);
        return f(inner_->doc);
    }
    // Whether two handles reach the same document.
    bool same(const CrdtDoc& other) const { return inner_ == other.inner_; }

private:
    struct Inner {
        explicit Inner(crdt::Document d) : doc(std::move(d)) {}
        std::mutex mutex;
        crdt::Document doc;
    };
    std::shared_ptr<Inner> inner_;
};

namespace crdt_roots {
inline const crdt::ContainerId properties = crdt::ContainerId::root_of("properties", crdt::ContainerKind::map);
inline const crdt::ContainerId datatypes = crdt::ContainerId::root_of("datatypes", crdt::ContainerKind::map);
inline const crdt::ContainerId entries = crdt::ContainerId::root_of("entries", crdt::ContainerKind::map);
inline const crdt::ContainerId doc = crdt::ContainerId::root_of("doc", crdt::ContainerKind::map);
inline const crdt::ContainerId document_content =
    crdt::ContainerId::root_of("documentContent", crdt::ContainerKind::text);
}  // namespace crdt_roots

// Peer to counter, as the document's version vector holds it.
using CrdtVersionMap = std::unordered_map<std::uint64_t, std::int32_t>;

struct CrdtBlobMeta {
    crdt::BlobKind kind = crdt::BlobKind::updates;
    CrdtVersionMap start_version;
    CrdtVersionMap end_version;
    crdt::Frontiers start_frontiers;
    std::int64_t start_timestamp = 0;
    std::int64_t end_timestamp = 0;
    std::uint32_t change_count = 0;
};

struct CrdtFirstChange {
    std::optional<std::string> message;
    std::int64_t timestamp_ms = 0;
    std::uint32_t lamport = 0;
    friend bool operator==(const CrdtFirstChange&, const CrdtFirstChange&) = default;
};

CrdtVersionMap to_version_map(const crdt::VersionVector& vv);
crdt::VersionVector from_version_map(const CrdtVersionMap& map);

// A new document with automatic commit and change timestamps, under a random peer id.
CrdtDoc new_crdt_doc();
// The same with an injected clock (seconds), for tests.
CrdtDoc new_crdt_doc_with_clock(crdt::Clock clock);
Result<CrdtDoc> import_crdt_snapshot(std::span<const std::uint8_t> bytes);
// A document of its own with the same state and history, under a fresh random
// peer id as an imported one gets: a copy of a freshly imported document reads
// and edits as that import would, without decoding the snapshot again.
CrdtDoc copy_crdt_doc(const CrdtDoc& doc);
// True when some of the imported changes wait for changes the document lacks.
Result<bool> import_crdt_bytes(const CrdtDoc& doc, std::span<const std::uint8_t> bytes);
Result<void> apply_crdt_update(const CrdtDoc& doc, std::span<const std::uint8_t> bytes);
// Every change and the state: any earlier version can be forked from it again.
Bytes export_crdt_snapshot(const CrdtDoc& doc);
// The state alone (its history folded once past a few changes): the everyday
// stored copy, whose size follows the state.
Bytes export_crdt_state(const CrdtDoc& doc);
// Where the document reads the changes its folded start stands for, when a
// whole snapshot or an earlier version is asked of it.
void set_crdt_history_source(const CrdtDoc& doc, crdt::HistorySource source);
Bytes export_crdt_updates_since(const CrdtDoc& doc, const crdt::VersionVector& since);
CrdtVersionMap crdt_version_map(const CrdtDoc& doc);
crdt::VersionVector crdt_version_vector(const CrdtDoc& doc);
crdt::Frontiers crdt_frontiers(const CrdtDoc& doc);
Result<CrdtBlobMeta> decode_crdt_blob_meta(std::span<const std::uint8_t> bytes);
Result<CrdtVersionMap> crdt_blob_version_map(std::span<const std::uint8_t> bytes);
Result<crdt::Frontiers> decode_crdt_frontiers(std::span<const std::uint8_t> bytes);
Bytes encode_crdt_frontiers(const crdt::Frontiers& frontiers);
Result<CrdtDoc> fork_crdt_doc_at(const CrdtDoc& doc, std::span<const std::uint8_t> encoded_frontiers);
// A separate document at a version given per peer as its last included counter.
Result<CrdtDoc> checkout_crdt_doc(const CrdtDoc& doc, const CrdtVersionMap& version);
Result<void> set_crdt_peer_id(const CrdtDoc& doc, std::uint64_t peer);
void commit_crdt_doc(const CrdtDoc& doc, std::string_view message);
Result<void> remove_crdt_property(const CrdtDoc& doc, std::string_view property);
std::optional<std::string> read_crdt_property(const CrdtDoc& doc, std::string_view property);
std::map<std::string, crdt::CrdtValue> read_crdt_properties(const CrdtDoc& doc);
std::map<std::string, std::string> read_crdt_datatypes(const CrdtDoc& doc);
std::optional<CrdtFirstChange> crdt_first_change(const CrdtDoc& doc);
// The message of the latest change; none without changes or when it has none.
std::optional<std::string> crdt_latest_message(const CrdtDoc& doc);
Result<void> insert_crdt_entry(const CrdtDoc& doc, std::string_view key, crdt::CrdtMap entry);
std::map<std::string, crdt::CrdtValue> read_crdt_entries(const CrdtDoc& doc);

// Whole-document comparison: every root container's value equal.
bool crdt_docs_equal_values(const CrdtDoc& a, const CrdtDoc& b);

}  // namespace velvary::zorbin
