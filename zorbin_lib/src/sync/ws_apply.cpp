// Entries pushed by the hub. The hub is trusted: what merges is stored
// without signature, rights, timestamp or class checks, and a stored resource
// is always overwritten. Entries for one subject merge in turn, each on top
// of the one before, so that all of them are kept; nothing is written until
// all are merged. The whole import is one turn of the database's writer: the
// history a record takes in (only the changes that were new to it) is written
// together with its state.
#include "velvary/zorbin/sync/ws_apply.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/import_identity_check.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin::sync {

namespace {

constexpr std::string_view log_target = "zorbin_lib::sync::ws_apply";
// Subjects in warnings are cut to this many bytes.
constexpr std::size_t logged_subject_bytes = 20;

// A subject's document as the entries so far made it.
struct Merged {
    CrdtDoc doc;
    // The version of the stored document the first entry merged into: what
    // the document holds beyond it joins the record's history.
    crdt::VersionVector stored_version;
    // Some entry brought the document something it did not hold.
    bool took = false;
    // The entry that alone made a record new to the store, when every change
    // it carries went in: it is the record's history as it came.
    std::optional<Bytes> history;
};

struct ImportRecord {
    Resource resource;
    Bytes snapshot;
    // The record's key in the store's tables.
    std::string key;
    Merged merged;
};

void warn(std::string_view message) { log_event(spdlog::level::warn, log_target, message); }

// The key an entry is noted under: its subject and a hash of its bytes.
std::string refusal_key(const SyncPushEntry& entry) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::uint8_t byte : entry.data) hash = (hash ^ byte) * 1099511628211ULL;
    return fmt::format("{}\n{}:{:016x}", entry.subject, entry.data.size(), hash);
}

// Takes the entry's bytes into the document; true when they brought anything
// new. A refused import is logged (once, with notes) and leaves the document
// as it was. With release the bytes go once read, before the document takes
// in their changes.
bool take_entry(CrdtDoc& doc, SyncPushEntry& entry, ImportNotes* notes, bool release) {
    // Noted under the bytes as they came, before they may go.
    std::optional<std::string> noted;
    if (notes && release) noted = refusal_key(entry);
    auto status = doc.with([&](crdt::Document& d) {
        return release ? d.import(std::move(entry.data)) : d.import(entry.data);
    });
    if (!status) {
        if (notes && !notes->refused.insert(noted ? std::move(*noted) : refusal_key(entry)).second) return false;
        warn(fmt::format("[ws_apply] import_update failed for {}: {}",
                         truncate_to_char_boundary(entry.subject, logged_subject_bytes),
                         fmt::format("import of an update failed: {}", status.error())));
        return false;
    }
    return status->applied;
}

// A record new to the store, from the entry alone. Given entries whose
// changes all go in (none waits for another, none is folded) keep their
// bytes as the history: it is not made again from the document, so a long
// history is not held as bytes, document and history at once.
std::optional<Merged> fresh_document(SyncPushEntry& entry, bool release) {
    CrdtDoc doc = new_crdt_doc();
    const auto pending = import_crdt_bytes(doc, entry.data);
    if (!pending) return std::nullopt;
    Merged out{std::move(doc), {}, true, std::nullopt};
    if (release && !*pending) {
        if (const auto meta = crdt::decode_blob_meta(entry.data); meta && !meta->folded) out.history = std::move(entry.data);
    }
    return out;
}

// The entry merged into the stored document (or, the first time a frame
// names the subject, into the one the earlier entries made); nothing when
// no document can be made.
std::optional<Merged> merged_document(const db::Db& db, const std::string& key, SyncPushEntry& entry,
                                      const Merged* earlier, ImportNotes* notes, bool release) {
    if (earlier) {
        Merged out{copy_crdt_doc(earlier->doc), earlier->stored_version, earlier->took, std::nullopt};
        out.took = take_entry(out.doc, entry, notes, release) || out.took;
        return out;
    }
    if (auto stored = db.get_crdt_snapshot(key)) {
        if (auto doc = import_crdt_snapshot(*stored)) {
            // Reads behind a folded state go to the record's history.
            set_crdt_history_source(*doc, db::crdt_history_source(db.weak_backend(), key));
            Merged out{*doc, crdt_version_vector(*doc), false, std::nullopt};
            out.took = take_entry(out.doc, entry, notes, release);
            return out;
        }
        // A stored snapshot that no longer reads is replaced by what the hub sent.
        return fresh_document(entry, release);
    }
    return fresh_document(entry, release);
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

// With release, each entry's bytes are let go once merged: a large record is
// then not held as the pushed bytes and the document at once.
std::vector<ImportRecord> merge_entries(db::Db& db, std::span<SyncPushEntry> entries, bool release,
                                        const ImportAdmit* admit, ImportNotes* notes) {
    std::vector<ImportRecord> records;
    std::map<std::string, Merged, std::less<>> merged;
    for (SyncPushEntry& entry : entries) {
        if (entry.data.empty()) continue;
        const std::string key = normalize_did_subject(db.parse_subject(entry.subject).to_canonical_string());
        const auto earlier = merged.find(key);
        std::optional<Merged> doc =
            merged_document(db, key, entry, earlier == merged.end() ? nullptr : &earlier->second, notes, release);
        if (release) Bytes().swap(entry.data);
        if (!doc) continue;
        Bytes snapshot = export_crdt_state(doc->doc);
        Resource resource = base_resource(db, entry);
        resource.from_crdt_parts(doc->doc, snapshot, nullptr);
        if (admit && !(*admit)(resource)) {
            warn(fmt::format("[ws_apply] update for {} not admitted",
                             truncate_to_char_boundary(entry.subject, logged_subject_bytes)));
            continue;
        }
        // A later entry for the subject merges into the document; the history
        // is then made from it, so the bytes are not copied here.
        merged.insert_or_assign(key, Merged{doc->doc, doc->stored_version, doc->took, std::nullopt});
        records.push_back(ImportRecord{std::move(resource), std::move(snapshot), key, std::move(*doc)});
    }
    return records;
}

// From here on the record needs only its state, as a read of it would
// load it: the document with every change it took in goes, and a record
// that took in a long history is not held twice while it is written.
void keep_only_state(db::Db& db, ImportRecord& record) {
    auto state = import_crdt_snapshot(record.snapshot);
    if (!state) return;
    set_crdt_history_source(*state, db::crdt_history_source(db.weak_backend(), record.key));
    record.resource.replace_crdt_doc(std::move(*state));
    record.merged.doc = new_crdt_doc();
}

// What the record's history takes in: the changes its document holds beyond
// the stored version, once; nothing when no entry brought anything new.
Result<void> push_history(db::Db& db, ImportRecord& record, std::vector<StorageOp>& batch) {
    if (!record.merged.took) {
        keep_only_state(db, record);
        return {};
    }
    Bytes took = record.merged.history ? std::move(*record.merged.history)
                                       : export_crdt_updates_since(record.merged.doc, record.merged.stored_version);
    keep_only_state(db, record);
    return db::push_crdt_history(db.backend(), record.key, std::move(took), batch);
}

// After a write: the lens upkeep, then the notice (which carries no drive).
void announce(db::Db& db, const Resource& resource) {
    db.index_hooks()->after_resource_write(db, resource);
    db.send_change(ChangeNotice{resource.subject().strip_query_and_fragment(), std::nullopt});
}

// A resource with an import identity is written, made durable and announced
// at once, in one turn of the database's writer.
Result<void> write_with_identity(db::Db& db, ImportRecord& record) {
    auto turn = db.write_turn();
    std::vector<StorageOp> batch;
    if (auto kept = push_history(db, record, batch); !kept) return std::unexpected(kept.error());
    if (auto collected = db.collect_resource_write(record.snapshot, record.resource, batch, false, true, true);
        !collected) {
        return collected;
    }
    if (auto applied = db.apply_transaction(std::move(batch)); !applied) return applied;
    if (auto flushed = db.flush(); !flushed) return flushed;
    announce(db, record.resource);
    return {};
}

Result<std::uint64_t> import_records(db::Db& db, std::span<SyncPushEntry> entries, bool release,
                                     const ImportAdmit* admit, ImportNotes* notes) {
    // Held from the first read of a stored document to the last write, so no
    // other write lands between what an entry merged into and what is stored.
    std::optional<db::WriteLane::Turn> turn;
    turn.emplace(db.write_turn());
    std::vector<ImportRecord> records = merge_entries(db, entries, release, admit, notes);

    std::vector<std::string> keys;
    keys.reserve(records.size());
    std::map<std::string, std::size_t, std::less<>> latest;
    for (std::size_t i = 0; i < records.size(); ++i) {
        keys.push_back(records[i].key);
        latest.insert_or_assign(keys.back(), i);
    }

    const auto imported = static_cast<std::uint64_t>(records.size());
    // A record a later entry merged on top of is not written: its document
    // goes before the writes begin.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (latest.at(keys[i]) != i) ImportRecord superseded = std::move(records[i]);
    }

    std::vector<StorageOp> shared;
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (latest.at(keys[i]) != i) continue;
        ImportRecord& record = records[i];
        if (record.resource.local_id_and_parent()) {
            if (auto done = write_with_identity(db, record); !done) {
                return std::unexpected(done.error());
            }
            continue;
        }
        if (auto kept = push_history(db, record, shared); !kept) return std::unexpected(kept.error());
        if (auto collected = db.collect_resource_write(record.snapshot, record.resource, shared, false, true, true);
            !collected) {
            return std::unexpected(collected.error());
        }
        written.push_back(i);
    }
    if (!written.empty()) {
        if (auto applied = db.apply_transaction(std::move(shared)); !applied)
            return std::unexpected(applied.error());
    }
    // Announced once written, with the writer free again: the lens upkeep
    // writes in a turn of its own.
    turn.reset();
    for (std::size_t i : written) announce(db, records[i].resource);
    return imported;
}

// Entries given by reference are kept whole: nothing is let go (the span is
// only written to with release).
std::span<SyncPushEntry> kept(const std::vector<SyncPushEntry>& entries) {
    return {const_cast<SyncPushEntry*>(entries.data()), entries.size()};
}

}  // namespace

Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries) {
    return import_records(db, kept(entries), false, nullptr, nullptr);
}

Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                         const ImportAdmit& admit) {
    return import_records(db, kept(entries), false, admit ? &admit : nullptr, nullptr);
}

Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                         const ImportAdmit& admit, ImportNotes* notes) {
    return import_records(db, kept(entries), false, admit ? &admit : nullptr, notes);
}

Result<std::uint64_t> import_sync_update(db::Db& db, std::vector<SyncPushEntry>&& entries, const ImportAdmit& admit,
                                         ImportNotes* notes) {
    return import_records(db, entries, true, admit ? &admit : nullptr, notes);
}

}  // namespace velvary::zorbin::sync
