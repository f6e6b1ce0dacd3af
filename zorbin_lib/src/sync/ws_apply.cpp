// Entries pushed by the hub. The hub is trusted: what merges is stored
// without signature, rights, timestamp or class checks, and a stored resource
// is always overwritten. Every entry is merged into the snapshot the store
// held when the import began; nothing is written until all are merged.
#include "velvary/zorbin/sync/ws_apply.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/import_identity_check.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin::sync {

namespace {

constexpr std::string_view log_target = "zorbin_lib::sync::ws_apply";
// Subjects in warnings are cut to this many bytes.
constexpr std::size_t logged_subject_bytes = 20;

struct ImportRecord {
    Resource resource;
    Bytes snapshot;
    // What the hub sent, kept in the record's history.
    Bytes took;
};

void warn(std::string_view message) { log_event(spdlog::level::warn, log_target, message); }

// The stored document with the entry merged in; nothing when no document can be made.
std::optional<CrdtDoc> merged_document(const db::Db& db, const std::string& key, const SyncPushEntry& entry) {
    if (auto stored = db.get_crdt_snapshot(key)) {
        if (auto doc = import_crdt_snapshot(*stored)) {
            if (auto applied = apply_crdt_update(*doc, entry.data); !applied) {
                warn(fmt::format("[ws_apply] import_update failed for {}: {}",
                                 truncate_to_char_boundary(entry.subject, logged_subject_bytes),
                                 applied.error().message));
            }
            return std::move(*doc);
        }
        // A stored snapshot that no longer reads is replaced by what the hub sent.
        if (auto doc = import_crdt_snapshot(entry.data)) return std::move(*doc);
        return std::nullopt;
    }
    if (auto doc = import_crdt_snapshot(entry.data)) return std::move(*doc);
    CrdtDoc doc = new_crdt_doc();
    if (!apply_crdt_update(doc, entry.data)) return std::nullopt;
    return doc;
}

// The stored resource keeps its subject and bookkeeping; a subject the store
// does not hold starts empty. Only the stored record is asked for: a subject
// named by the hub is never fetched from elsewhere.
Resource base_resource(db::Db& db, const SyncPushEntry& entry) {
    Subject subject = db.parse_subject(entry.subject);
    if (db.has_resource(subject.to_canonical_string())) {
        if (auto stored = db.get_resource(subject)) return std::move(*stored);
    }
    return Resource(entry.subject);
}

std::vector<ImportRecord> merge_entries(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                        const ImportAdmit* admit) {
    std::vector<ImportRecord> records;
    for (const SyncPushEntry& entry : entries) {
        if (entry.data.empty()) continue;
        const std::string key = db.parse_subject(entry.subject).to_canonical_string();
        std::optional<CrdtDoc> doc = merged_document(db, key, entry);
        if (!doc) continue;
        Bytes snapshot = export_crdt_state(*doc);
        Resource resource = base_resource(db, entry);
        resource.from_crdt_parts(std::move(*doc), snapshot, nullptr);
        if (admit && !(*admit)(resource)) {
            warn(fmt::format("[ws_apply] update for {} not admitted",
                             truncate_to_char_boundary(entry.subject, logged_subject_bytes)));
            continue;
        }
        records.push_back(ImportRecord{std::move(resource), std::move(snapshot), entry.data});
    }
    return records;
}

// After a write: the lens upkeep, then the notice (which carries no drive).
void announce(db::Db& db, const Resource& resource) {
    db.index_hooks()->after_resource_write(db, resource);
    db.send_change(ChangeNotice{resource.subject().strip_query_and_fragment(), std::nullopt});
}

// A resource with an import identity is written, made durable and announced
// at once, in one turn of the database's writer.
Result<void> write_with_identity(db::Db& db, const ImportRecord& record) {
    auto turn = db.write_turn();
    std::vector<StorageOp> batch;
    const std::string key = db.parse_subject(record.resource.subject().fmt()).to_canonical_string();
    if (auto kept = db::push_crdt_history(db.backend(), key, record.took, batch); !kept) return std::unexpected(kept.error());
    if (auto collected = db.collect_resource_write(record.snapshot, record.resource, batch, false, true, true);
        !collected) {
        return collected;
    }
    if (auto applied = db.apply_transaction(batch); !applied) return applied;
    if (auto flushed = db.flush(); !flushed) return flushed;
    announce(db, record.resource);
    return {};
}

Result<std::uint64_t> import_records(db::Db& db, const std::vector<SyncPushEntry>& entries, const ImportAdmit* admit) {
    std::vector<ImportRecord> records = merge_entries(db, entries, admit);

    std::vector<std::string> keys;
    keys.reserve(records.size());
    std::map<std::string, std::size_t, std::less<>> latest;
    for (std::size_t i = 0; i < records.size(); ++i) {
        keys.push_back(db.parse_subject(records[i].resource.subject().fmt()).to_canonical_string());
        latest.insert_or_assign(keys.back(), i);
    }

    std::vector<StorageOp> shared;
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (latest.at(keys[i]) != i) continue;
        const ImportRecord& record = records[i];
        if (record.resource.local_id_and_parent()) {
            if (auto done = write_with_identity(db, record); !done) {
                return std::unexpected(done.error());
            }
            continue;
        }
        if (auto kept = db::push_crdt_history(db.backend(), keys[i], record.took, shared); !kept) {
            return std::unexpected(kept.error());
        }
        if (auto collected = db.collect_resource_write(record.snapshot, record.resource, shared, false, true, true);
            !collected) {
            return std::unexpected(collected.error());
        }
        written.push_back(i);
    }
    if (!written.empty()) {
        if (auto applied = db.apply_transaction(shared); !applied) return std::unexpected(applied.error());
    }
    for (std::size_t i : written) announce(db, records[i].resource);
    return static_cast<std::uint64_t>(records.size());
}

}  // namespace

Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries) {
    return import_records(db, entries, nullptr);
}

Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                         const ImportAdmit& admit) {
    return import_records(db, entries, admit ? &admit : nullptr);
}

}  // namespace velvary::zorbin::sync
