#pragma once
// A record's document history, kept beside its stored state. The state
// (loro_snapshots) is what every read and save takes: its size follows the
// record's values. The history is every blob the document was built from,
// under the record's key: a save appends only its own change to the open
// entry (a few tens of KB at most, then kept as it is under a key of its
// own), never rewriting what came before; it is read only when a whole
// snapshot or an earlier version is asked for. A record stored before it had
// a history gets its stored state as the first entry (a folded one stands for
// the changes it folded away).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// The first byte of every history key after the record's own key: no
// stored key holds it, so one record's entries never run into another's.
inline constexpr std::uint8_t history_separator = 0;

Bytes crdt_history_prefix(std::string_view record_key);
// The key of a kept entry of a record's history: the same entry, the same key.
Bytes crdt_history_key(std::string_view record_key, std::span<const std::uint8_t> blob);

// Appends to batch what keeps the history of record_key whole once the
// document has taken blob: the stored state first when the record has no
// history yet, then the blob. Runs in the writer's turn, before the batch
// replaces the stored state.
Result<void> push_crdt_history(const StorageBackend& backend, std::string_view record_key,
                               std::span<const std::uint8_t> blob, std::vector<StorageOp>& batch);
// The same, taking the blob: where it starts the entry it is kept as it is,
// not copied (a record's whole history can be large).
Result<void> push_crdt_history(const StorageBackend& backend, std::string_view record_key, Bytes&& blob,
                               std::vector<StorageOp>& batch);
// Removes the whole history of a record.
void remove_crdt_history(const StorageBackend& backend, std::string_view record_key, std::vector<StorageOp>& batch);

// For a write that replaces a record's document: appends to batch what makes
// blob (the new document's whole snapshot) the record's only history entry,
// so no change of the document it replaces comes back in a whole snapshot or
// a fork. Runs in the writer's turn, in the batch that stores the new state.
void restart_crdt_history(const StorageBackend& backend, std::string_view record_key,
                          std::span<const std::uint8_t> blob, std::vector<StorageOp>& batch);
// Whether the record has any history entry.
Result<bool> has_crdt_history(const StorageBackend& backend, std::string_view record_key);

// An entry of the history is one or more blobs, each after its length (four
// bytes, most significant first). Nothing when an entry is cut short.
Bytes join_crdt_history_entry(std::span<const Bytes> blobs);
std::optional<std::vector<Bytes>> split_crdt_history_entry(std::span<const std::uint8_t> entry);

// Every blob kept for the record (none when it has no history, or the read fails).
std::vector<Bytes> read_crdt_history(const StorageBackend& backend, std::string_view record_key);
// A source for documents read from the store: reads the history at the time
// it is asked, nothing once the store is closed.
crdt::HistorySource crdt_history_source(std::weak_ptr<StorageBackend> backend, std::string record_key);

}  // namespace velvary::zorbin::db
