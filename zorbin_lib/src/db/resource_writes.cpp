// Writing a whole resource and removing one with its tree. Each runs under
// the subject lock of its subject, the lock commits take, so a concurrent
// commit or write of the same subject cannot slip between reading the stored
// values (whose index entries are removed) and writing the batch.
#include <fmt/format.h>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

// Appends what keeps a record's history true when its stored state becomes
// state (whole: the same document with every change it holds).
Result<void> keep_history_with_document(const StorageBackend& backend, const std::string& key, const Bytes& state,
                                        const Bytes& whole, std::vector<StorageOp>& batch) {
    auto held = backend.read(id(StorageTable::loro_snapshots), to_bytes(key));
    if (!held) return std::unexpected(held.error());
    // The stored document written back (a lens backfill): its history is still its own.
    if (*held && **held == state) return {};
    auto had = has_crdt_history(backend, key);
    if (!had) return std::unexpected(had.error());
    // A new record whose state holds its whole history needs no entry yet:
    // the first save starts the history from the stored state.
    if (!*had && whole == state) return {};
    restart_crdt_history(backend, key, whole, batch);
    return {};
}

}  // namespace

Result<void> Db::collect_resource_write(const std::optional<Bytes>& snapshot, const Resource& resource,
                                        std::vector<StorageOp>& batch, bool check_required, bool update_index,
                                        bool overwrite_existing, HistoryUpkeep history) {
    Subject subject = parse_subject(resource.subject().fmt());
    const std::string key = subject.to_canonical_string();

    std::optional<Resource> translated;
    if (auto registry = active_lens_registry()) {
        bool lensed = false;
        for (const auto& [property, value] : resource.propvals()) lensed = lensed || registry->has_lens(property);
        if (lensed) {
            translated = resource.clone();
            PropVals values = translated->propvals();
            (void)registry->translate_propvals(values);
            translated->replace_propvals(std::move(values));
        }
    }
    const Resource& to_write = translated ? *translated : resource;

    auto stored = get_propvals(to_bytes(normalize_did_subject(key)));
    if (stored && !overwrite_existing) {
        return fail(fmt::format("Failed to add: '{}', already exists, should not be overwritten.",
                                resource.subject().fmt()));
    }
    if (check_required) {
        if (auto checked = check_required_props(to_write, *this); !checked) return checked;
    }
    if (update_index) {
        if (stored) {
            Resource old = Resource::from_propvals(subject, std::move(*stored));
            for (const Atom& atom : old.to_atoms()) {
                if (auto removed = remove_atom_from_index(atom, old, batch); !removed) {
                    return fail(fmt::format("Failed to remove atom from index {}. {}", atom_text(atom),
                                            removed.error().message));
                }
            }
        }
        for (const Atom& atom : to_write.to_atoms()) {
            if (auto added = add_atom_to_index(atom, to_write, batch); !added) {
                return fail(fmt::format("Failed to add atom to index {}. {}", atom_text(atom), added.error().message));
            }
        }
        if (auto text = index_hooks()->index_text(*this, to_write, batch); !text) return text;
    }
    if (!subject.is_commit()) {
        // The document is the resource's own: a lens rewrites its values, not
        // its document, and a copy with translated values has none loaded.
        const bool follow = history == HistoryUpkeep::follow_document;
        std::optional<Bytes> bytes = snapshot;
        std::optional<Bytes> whole = snapshot;
        if (!bytes) {
            bytes = resource.snapshot_bytes();
            if (follow && bytes && resource.crdt_doc()) whole = export_crdt_snapshot(*resource.crdt_doc());
        }
        if (!bytes) {
            Resource copy = to_write.clone();
            if (auto made = copy.ensure_materialized(); !made) return made;
            bytes = copy.snapshot_bytes();
            if (follow && bytes && copy.crdt_doc()) whole = export_crdt_snapshot(*copy.crdt_doc());
        }
        if (follow && bytes) {
            if (auto kept = keep_history_with_document(backend(), key, *bytes, whole ? *whole : *bytes, batch); !kept)
                return kept;
        }
        if (bytes) batch.push_back(StorageOp::put(id(StorageTable::loro_snapshots), to_bytes(key), std::move(*bytes)));
    }
    return push_resource_write_ops(*this, to_write, batch);
}

Result<void> Db::add_resource_opts(const Resource& resource, bool check_required, bool update_index,
                                   bool overwrite_existing) {
    log_event(spdlog::level::trace, log_target, "add_resource_opts");
    Subject subject = parse_subject(resource.subject().fmt());
    const std::string key = subject.to_canonical_string();
    // The owner test of an import identity and the write are one step of the writer.
    auto turn = write_turn();
    auto identity = resource.local_id_and_parent();
    if (identity) {
        auto owner = find_by_local_id(*this, identity->second, identity->first, false);
        if (!owner) return std::unexpected(owner.error());
        if (*owner && Subject::parse(**owner).to_canonical_string() != key) {
            return fail("Import identity already exists; preview again instead of creating a duplicate");
        }
    }
    std::vector<StorageOp> batch;
    if (auto collected = collect_resource_write(std::nullopt, resource, batch, check_required, update_index,
                                                overwrite_existing, HistoryUpkeep::follow_document);
        !collected) {
        return collected;
    }
    if (auto applied = apply_transaction(batch); !applied) return applied;
    if (identity) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    index_hooks()->after_resource_write(*this, resource);
    send_change(ChangeNotice{resource.subject().strip_query_and_fragment(), std::nullopt});
    return {};
}

Result<std::vector<RemovedResource>> Db::remove_resource(const Subject& requested) {
    log_event(spdlog::level::trace, log_target, "remove_resource");
    Subject subject = parse_subject(requested.fmt());
    auto turn = write_turn();
    std::vector<StorageOp> batch;
    std::vector<RemovedResource> removed;
    if (auto collected = remove_resource_tree(std::nullopt, *this, subject, batch, removed); !collected) {
        return std::unexpected(collected.error());
    }
    if (auto applied = apply_transaction(batch); !applied) return std::unexpected(applied.error());
    for (const auto& entry : removed) write_tombstone(*this, entry.subject.to_canonical_string());
    broadcast_changes(*this, removed);
    return removed;
}

}  // namespace velvary::zorbin::db
