/*
 * Rebuilds the atom index tables from the stored resources, in batches that can be picked up again
 * after a restart. Progress lives in the plugin_meta table: a state record with the last key
 * handled and the counts, and a marker once all is done. Each batch checks the marker, loads or
 * creates the state, indexes the next records and saves the new state. The driving loop runs
 * batches until one reports that it finished.
 */
#include "velvary/zorbin/db/index_keys_migration.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::index_keys";

Result<std::optional<Bytes>> read_meta(Db& db, std::string_view key) {
    return db.backend().read(id(StorageTable::plugin_meta), to_bytes(key));
}

}  // namespace

std::string atom_text(const Atom& atom) {
    return fmt::format("<{}> <{}> '{}'", atom.subject.fmt(), atom.property, atom.value.fmt());
}

Result<void> add_atom_to_index(Db& db, const Atom& atom, const Resource& resource, std::vector<StorageOp>& ops) {
    return db.add_atom_to_index(atom, resource, ops);
}

Result<void> rebuild_atom_indexes(Db& db) { return db.build_index(true); }

// A failure part way leaves the earlier tables cleared. That does no lasting harm to the rebuild:
// no state is saved until the first batch is through, so the next run clears them all again.
Result<void> clear_atom_index_tables(Db& db) {
    for (StorageTable t : {StorageTable::reference_index_v1, StorageTable::prop_val_sub_index,
                           StorageTable::members_index_v6, StorageTable::watched_queries_v5}) {
        if (auto cleared = db.backend().clear_table(id(t)); !cleared) return cleared;
    }
    return {};
}

Result<IndexKeysMigrationState> read_index_keys_state(std::string_view text) {
    auto state = read_library_json<IndexKeysMigrationState>(text);
    // Unreadable state is an error, not a reason to start over.
    if (!state) return fail("Unreadable index migration state: " + state.error().text());
    return std::move(*state);
}

Result<IndexKeysProgress> finish_index_keys_migration(Db& db, std::uint64_t count) {
    auto& backend = db.backend();
    const auto meta = id(StorageTable::plugin_meta);
    // The marker goes in before the state is removed. A stop between the two leaves a state record
    // that is ignored, as the marker is looked at first; the other way round, neither would be
    // left and the whole rebuild would start again.
    if (auto put = backend.put(meta, to_bytes(meta_key::index_keys_migration), to_bytes("1")); !put) {
        return std::unexpected(put.error());
    }
    if (auto removed = backend.remove(meta, to_bytes(meta_key::index_keys_migration_state)); !removed) {
        return std::unexpected(removed.error());
    }
    // With a count of 0 no index entries were written, so the flush is left out.
    if (count != 0) {
        if (auto flushed = backend.flush(); !flushed) return std::unexpected(flushed.error());
    }
    return IndexKeysProgress{count, count, true};
}

Result<IndexKeysProgress> migrate_index_keys_batch(Db& db, std::uint64_t batch_size) {
    auto marker = read_meta(db, meta_key::index_keys_migration);
    if (!marker) return std::unexpected(marker.error());
    // Only the marker's presence counts, not its value.
    if (marker->has_value()) return IndexKeysProgress{0, 0, true};

    auto stored = read_meta(db, meta_key::index_keys_migration_state);
    if (!stored) return std::unexpected(stored.error());
    IndexKeysMigrationState state;
    if (!stored->has_value()) {
        // Counted once, at the first batch, and used only for progress reports; what ends the
        // migration is an empty read, not done reaching total.
        const std::uint64_t count = db.backend().scan_table(id(StorageTable::resources_v3)).size();
        if (count == 0) return finish_index_keys_migration(db, 0);
        if (auto cleared = clear_atom_index_tables(db); !cleared) return std::unexpected(cleared.error());
        state.total = count;
    } else {
        const Bytes& bytes = **stored;
        auto read = read_index_keys_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!read) return std::unexpected(read.error());
        state = std::move(*read);
    }

    Bytes start = to_bytes(state.cursor);
    // The cursor is the last key handled, and appending 00 gives the smallest key after it, so
    // that key is not read twice. An empty cursor gives the single byte 00, which is at or below
    // every non-empty key.
    start.push_back(0x00);
    // UTF-8 text never holds the byte FF, so this end lies above every such key. The limit is at
    // least 1 because a batch size of 0 would read nothing and be taken for the end.
    auto records = db.backend().read_range(id(StorageTable::resources_v3), start, Bytes{0xFF},
                                           std::max<std::uint64_t>(batch_size, 1));
    if (!records) return std::unexpected(records.error());
    // Only an empty read finishes. With 250 records and batches of 100, the calls read 100, 100
    // and 50, and a fourth finds nothing and writes the marker.
    if (records->empty()) return finish_index_keys_migration(db, state.total);

    std::vector<StorageOp> ops;
    for (const auto& [key, value] : *records) {
        auto resource = resource_from_stored(key, value, true, db.base_url());
        if (!resource) return std::unexpected(undecodable_record_error(key, resource.error().message));
        // A record that yields no resource adds nothing to the index, but it still counts as
        // processed and the cursor moves past it.
        if (!*resource) continue;
        for (const auto& [property, v] : (*resource)->propvals()) {
            Atom atom{(*resource)->subject(), property, v};
            if (auto added = add_atom_to_index(db, atom, **resource, ops); !added) {
                return fail(fmt::format("Failed to add atom to index {}. {}", atom_text(atom), added.error().message));
            }
        }
    }
    // The index entries are applied before the cursor is saved. If the run stops in between, the
    // batch is done again; saving the cursor first could leave its records out of the index.
    if (auto applied = db.apply_transaction(ops); !applied) {
        return fail("Failed to commit transaction. " + applied.error().message);
    }

    state.done += records->size();
    const Bytes& last = records->back().first;
    state.cursor.assign(last.begin(), last.end());
    auto put = db.backend().put(id(StorageTable::plugin_meta), to_bytes(meta_key::index_keys_migration_state),
                                to_bytes(state.to_json()));
    if (!put) return std::unexpected(put.error());
    return IndexKeysProgress{state.done, state.total, false};
}

// An error ends the loop but keeps the state of the last complete batch, so the next call goes on
// from there. The marker is checked here as well so that a migrated store logs nothing.
Result<void> migrate_index_keys_v2(Db& db) {
    auto marker = read_meta(db, meta_key::index_keys_migration);
    if (!marker) return std::unexpected(marker.error());
    if (marker->has_value()) return {};
    log_event(spdlog::level::info, target, "Rebuilding the atom indexes for shorter keys");
    while (true) {
        auto progress = migrate_index_keys_batch(db, index_keys_batch_size);
        if (!progress) return std::unexpected(progress.error());
        if (progress->finished) {
            log_event(spdlog::level::info, target, fmt::format("Atom indexes rebuilt ({} resources)", progress->total));
            return {};
        }
        log_event(spdlog::level::info, target,
                  fmt::format("Rebuilding the atom indexes: {}/{}", progress->processed, progress->total));
    }
}

}  // namespace velvary::zorbin::db
