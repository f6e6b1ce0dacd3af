#pragma once
// The one-time rebuild of the atom indexes into the short key form
// ("index-keys-v2"): the four index tables are emptied and every stored
// resource indexed again, 500 records to a write transaction, with a progress
// record that lets the next opening resume after the last handled key.

#include <cstdint>
#include <string_view>
#include <vector>

#include "velvary/protocol/record.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class Db;

namespace meta_key {
inline constexpr std::string_view index_keys_migration = "index-keys-v2";
inline constexpr std::string_view index_keys_migration_state = "index-keys-v2-state";
}  // namespace meta_key

inline constexpr std::uint64_t index_keys_batch_size = 500;

struct IndexKeysProgress {
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    bool finished = false;
    friend bool operator==(const IndexKeysProgress&, const IndexKeysProgress&) = default;
};

// "<subject> <property> 'value'", as index errors quote an atom.
std::string atom_text(const Atom& atom);

// The index writes of one atom of a resource being written, appended to ops.
Result<void> add_atom_to_index(Db& db, const Atom& atom, const Resource& resource, std::vector<StorageOp>& ops);

// Every stored resource (external ones too) indexed again, one write
// transaction per resource; nothing is cleared first.
Result<void> rebuild_atom_indexes(Db& db);

// reference_index_v1, prop_val_sub_index, members_index_v6, watched_queries_v5, stopping at the first error.
Result<void> clear_atom_index_tables(Db& db);

Result<void> migrate_index_keys_v2(Db& db);
Result<IndexKeysProgress> migrate_index_keys_batch(Db& db, std::uint64_t batch_size);
Result<IndexKeysProgress> finish_index_keys_migration(Db& db, std::uint64_t count);

// The progress record, strictly read: all three fields, once each, nothing after it.
Result<IndexKeysMigrationState> read_index_keys_state(std::string_view text);

}  // namespace velvary::zorbin::db

namespace velvary::protocol {
template <>
struct RecordOf<zorbin::IndexKeysMigrationState> {
    static constexpr std::string_view expecting = "struct State";
    static constexpr auto fields = std::tuple{
        field("done", &zorbin::IndexKeysMigrationState::done, Read::required),
        field("total", &zorbin::IndexKeysMigrationState::total, Read::required),
        field("cursor", &zorbin::IndexKeysMigrationState::cursor, Read::required),
    };
};
}  // namespace velvary::protocol
