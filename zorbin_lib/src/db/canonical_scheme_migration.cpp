/*
 * Brings did:qv: subjects in table keys and stored values to their canonical form, once per store.
 * Each rewrite helper first collects the affected keys from a scan and then changes them one by
 * one, directly on the backend and not in one transaction. A run that stops halfway is therefore
 * repeated from the start, and finds only what is still in the old form. Two plugin_meta entries
 * carry the state between runs: one says the migration is done, the other that the indexes must be
 * rebuilt. Histories have to move before the states they belong to, and the done marker is written
 * after all other work has succeeded.
 */
#include "velvary/zorbin/db/canonical_scheme_migration.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/search_index.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::canonical_scheme";
constexpr std::string_view did_qv_prefix = "did:qv:";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The canonical form of a did subject's bytes.
Bytes canonical(std::span<const std::uint8_t> text) { return to_bytes(normalize_did_subject(as_text(text))); }

// Set before a change is written, not after. If a run stops midway, the next one no longer sees
// the rows already rewritten as changed, and only this flag tells it that the indexes are still
// out of date.
Result<void> mark_index_pending(StorageBackend& backend) {
    return backend.put(id(StorageTable::plugin_meta), to_bytes(meta_key::canonical_scheme_index_pending), to_bytes("1"));
}

// A renamed entry: the canonical key keeps what it holds, the old one goes.
Result<void> rename(StorageBackend& backend, std::uint8_t table, const Bytes& old_key, const Bytes& new_key,
                    const Bytes& value) {
    // The two keys must differ: with equal keys the entry would be found present and then removed.
    // Putting comes before removing, so a stop in between leaves both entries, and a repeat merely
    // drops the old one.
    auto present = backend.contains_key(table, new_key);
    if (!present) return std::unexpected(present.error());
    if (!*present) {
        if (auto put = backend.put(table, new_key, value); !put) return put;
    }
    return backend.remove(table, old_key);
}

// The subjects inside stored values in their canonical form; nothing when
// none changed or the record does not decode (it then stays byte for byte).
Result<std::optional<Bytes>> canonical_propvals(const Bytes& stored) {
    auto propvals = decode_propvals(stored);
    if (!propvals) return std::nullopt;
    bool changed = false;
    // The call stands to the left of the || on purpose. The other way round, the first changed
    // value would short-circuit the rest and leave their subjects in the old form.
    for (auto& [property, value] : *propvals) changed = canonicalize_value_subjects(value) || changed;
    if (!changed) return std::nullopt;
    auto encoded = encode_propvals(*propvals);
    if (!encoded) return std::unexpected(encoded.error());
    return std::optional<Bytes>(std::move(*encoded));
}

struct KeyPair {
    Bytes old_key;
    Bytes new_key;
};

// Values are read one at a time as each pair is handled, so the caller only has to hold keys. A
// key that is gone by then is skipped and not counted.
Result<std::uint64_t> rename_pairs(StorageBackend& backend, std::uint8_t table, const std::vector<KeyPair>& pairs) {
    std::uint64_t count = 0;
    for (const auto& [old_key, new_key] : pairs) {
        auto value = backend.read(table, old_key);
        if (!value) return std::unexpected(value.error());
        if (!*value) continue;
        if (auto renamed = rename(backend, table, old_key, new_key, **value); !renamed) {
            return std::unexpected(renamed.error());
        }
        ++count;
    }
    return count;
}

Result<std::optional<Bytes>> read_meta(Db& db, std::string_view key) {
    return db.backend().read(id(StorageTable::plugin_meta), to_bytes(key));
}

}  // namespace

// Bytes that are not valid UTF-8 do not count as a subject even with the right prefix, so such
// keys stay as they are.
bool is_did_qv_subject(std::span<const std::uint8_t> text) {
    return text.size() >= did_qv_prefix.size() && as_text(text).starts_with(did_qv_prefix) &&
           protocol::is_valid_utf8(as_text(text));
}

// The mode decides what is looked at. For resources every key is visited, because a record under
// an unaffected key can still name old subjects in its values. The other modes visit just the keys
// that are did:qv: subjects; did_mapping also rewrites the value, which is itself a subject text.
// Returns how many entries changed.
Result<std::uint64_t> rewrite_table_subjects(StorageBackend& backend, std::uint8_t table, RewriteMode mode) {
    // Keys are gathered first, so the table is not modified while it is being scanned.
    std::vector<Bytes> keys;
    for (auto& item : backend.scan_table(table)) {
        if (!item) return std::unexpected(item.error());
        if (mode == RewriteMode::resources || is_did_qv_subject(item->first)) keys.push_back(std::move(item->first));
    }
    std::uint64_t count = 0;
    for (const Bytes& key : keys) {
        if (!protocol::is_valid_utf8(as_text(key))) continue;
        const Bytes new_key = canonical(key);
        const bool key_changed = new_key != key;
        auto stored = backend.read(table, key);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) continue;
        Bytes value = std::move(**stored);
        bool value_changed = false;
        if (mode == RewriteMode::resources) {
            auto rewritten = canonical_propvals(value);
            // An error here means a changed record could not be encoded again. A record that does
            // not decode comes back as nothing and does not stop the migration.
            if (!rewritten) return std::unexpected(rewritten.error());
            if (*rewritten) {
                value = std::move(**rewritten);
                value_changed = true;
            }
        } else if (mode == RewriteMode::did_mapping && protocol::is_valid_utf8(as_text(value))) {
            Bytes drive = canonical(value);
            value_changed = drive != value;
            value = std::move(drive);
        }
        if (!key_changed && !value_changed) continue;
        // Changes to the mapping table do not ask for an index rebuild; those to the tables
        // handled in the other modes do.
        if (mode != RewriteMode::did_mapping) {
            if (auto marked = mark_index_pending(backend); !marked) return std::unexpected(marked.error());
        }
        // If the canonical key already has an entry, rename keeps that entry and the value
        // prepared here is dropped. In resources mode the surviving entry is in the key list too,
        // so its own values are rewritten when its turn comes.
        if (key_changed) {
            if (auto renamed = rename(backend, table, key, new_key, value); !renamed) {
                return std::unexpected(renamed.error());
            }
        } else if (auto put = backend.put(table, key, value); !put) {
            return std::unexpected(put.error());
        }
        ++count;
    }
    return count;
}

// Handles keys made of the prefix, a subject and, optionally, a zero byte with more behind it.
// Only the subject part is replaced; the prefix and everything from the zero byte on are carried
// over unchanged.
Result<std::uint64_t> rewrite_prefixed_subject_keys(StorageBackend& backend, std::uint8_t table, std::string_view prefix) {
    std::vector<KeyPair> pairs;
    for (auto& item : backend.scan_prefix(table, to_bytes(prefix))) {
        if (!item) return std::unexpected(item.error());
        const Bytes& key = item->first;
        if (key.size() < prefix.size()) continue;
        // Without a zero byte this is the end of the key and the subject runs to the end. For
        // "tombstone:did:qv:abc" with prefix "tombstone:", the key has 20 bytes and the prefix 10,
        // so the segment is the 10 bytes "did:qv:abc" and the tail appended below is empty.
        auto zero = std::find(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end(), 0);
        std::span<const std::uint8_t> segment(key.data() + prefix.size(),
                                              static_cast<std::size_t>(zero - key.begin()) - prefix.size());
        if (!is_did_qv_subject(segment)) continue;
        Bytes new_key = to_bytes(prefix);
        Bytes rewritten = canonical(segment);
        new_key.insert(new_key.end(), rewritten.begin(), rewritten.end());
        new_key.insert(new_key.end(), zero, key.end());
        pairs.push_back({key, std::move(new_key)});
    }
    return rename_pairs(backend, table, pairs);
}

// A history key is the record's subject, a separator and the rest. Entries move to the canonical
// record, unless that record already has a state of its own: then the old history is removed,
// since it would otherwise end up beside a state it does not belong to. Both moved and removed
// entries are counted.
Result<std::uint64_t> rewrite_history_keys(StorageBackend& backend) {
    const std::uint8_t table = id(StorageTable::crdt_history_v1);
    const std::uint8_t states = id(StorageTable::loro_snapshots);
    std::vector<KeyPair> moves;
    std::vector<Bytes> drops;
    // Per record: does the canonical key hold a state already (then it keeps
    // it, the old state goes, and so does the old history)?
    std::map<Bytes, bool, std::less<>> canonical_held;
    for (auto& item : backend.scan_table(table)) {
        if (!item) return std::unexpected(item.error());
        const Bytes& key = item->first;
        auto zero = std::find(key.begin(), key.end(), history_separator);
        if (zero == key.end()) continue;
        const Bytes record(key.begin(), zero);
        if (!is_did_qv_subject(record)) continue;
        Bytes new_record = canonical(record);
        auto held = canonical_held.find(new_record);
        // A record can have many history entries, so the answer is looked up once and kept for the
        // others.
        if (held == canonical_held.end()) {
            auto present = backend.contains_key(states, new_record);
            if (!present) return std::unexpected(present.error());
            held = canonical_held.emplace(new_record, *present).first;
        }
        if (held->second) {
            drops.push_back(key);
            continue;
        }
        // Moving from new_record is fine at this point: the map above holds its own copy of the
        // key.
        Bytes new_key = std::move(new_record);
        new_key.insert(new_key.end(), zero, key.end());
        moves.push_back({key, std::move(new_key)});
    }
    auto moved = rename_pairs(backend, table, moves);
    if (!moved) return moved;
    for (const Bytes& key : drops) {
        if (auto removed = backend.remove(table, key); !removed) return std::unexpected(removed.error());
    }
    return *moved + drops.size();
}

// An outbox key is two parts joined by a zero byte, and either part may be a did:qv: subject. Each
// is converted on its own: with an old subject on the left and something else on the right, only
// the left changes. Keys without a zero byte are left alone.
Result<std::uint64_t> rewrite_outbox_keys(StorageBackend& backend) {
    const std::uint8_t table = id(StorageTable::outbox_v1);
    std::vector<KeyPair> pairs;
    for (auto& item : backend.scan_table(table)) {
        if (!item) return std::unexpected(item.error());
        const Bytes& key = item->first;
        auto zero = std::find(key.begin(), key.end(), 0);
        if (zero == key.end()) continue;
        Bytes left(key.begin(), zero);
        // The split is at the first zero byte, which belongs to neither part and is put back when
        // the new key is built.
        Bytes right(zero + 1, key.end());
        const bool left_did = is_did_qv_subject(left);
        const bool right_did = is_did_qv_subject(right);
        if (!left_did && !right_did) continue;
        Bytes new_key = left_did ? canonical(left) : left;
        new_key.push_back(0);
        Bytes new_right = right_did ? canonical(right) : right;
        new_key.insert(new_key.end(), new_right.begin(), new_right.end());
        pairs.push_back({key, std::move(new_key)});
    }
    return rename_pairs(backend, table, pairs);
}

// Returns at once when the done marker exists. Otherwise every step runs in order, and any error
// returns before the marker is set, so the next call starts over.
Result<void> migrate_canonical_scheme(Db& db) {
    auto marker = read_meta(db, meta_key::canonical_scheme_migration);
    if (!marker) return std::unexpected(marker.error());
    if (marker->has_value()) return {};

    StorageBackend& backend = db.backend();
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    // A record's history goes with its state, so it moves before the state
    // does: whether the canonical key held a state of its own is still to be seen.
    if (auto histories = rewrite_history_keys(backend); !histories) return std::unexpected(histories.error());
    for (auto [table, mode] : {std::pair{StorageTable::resources_v3, RewriteMode::resources},
                               std::pair{StorageTable::loro_snapshots, RewriteMode::keys_only}}) {
        auto n = rewrite_table_subjects(backend, id(table), mode);
        if (!n) return std::unexpected(n.error());
        first += *n;
    }
    auto mappings = rewrite_table_subjects(backend, id(StorageTable::did_mapping), RewriteMode::did_mapping);
    if (!mappings) return std::unexpected(mappings.error());
    second += *mappings;
    // With an empty prefix the whole table is scanned and the subject starts at the first byte of
    // the key.
    auto envelopes = rewrite_prefixed_subject_keys(backend, id(StorageTable::envelopes_v1), "");
    if (!envelopes) return std::unexpected(envelopes.error());
    second += *envelopes;
    auto tombstones = rewrite_prefixed_subject_keys(backend, id(StorageTable::plugin_meta), "tombstone:");
    if (!tombstones) return std::unexpected(tombstones.error());
    second += *tombstones;
    auto outbox = rewrite_outbox_keys(backend);
    if (!outbox) return std::unexpected(outbox.error());
    second += *outbox;

    // The flag is read from the store instead of relying on the count in first. After an
    // interrupted run this one may rewrite nothing, with first at 0, and still owe the rebuild.
    auto pending = read_meta(db, meta_key::canonical_scheme_index_pending);
    if (!pending) return std::unexpected(pending.error());
    if (pending->has_value()) {
        log_event(spdlog::level::info, target, "Rebuilding indexes for the canonical scheme",
                  {{"rewritten", std::to_string(first)}});
        // Entries for old subjects sit under different keys, so new entries would not overwrite
        // them; clearing the tables gets rid of them.
        if (auto cleared = clear_atom_index_tables(db); !cleared) return cleared;
        if (auto built = rebuild_atom_indexes(db); !built) return built;
        if (auto searched = rebuild_search_index(db); !searched) return searched;
    }
    if (second != 0) {
        log_event(spdlog::level::info, target, "Rewrote did:qv: mapping / envelope / tombstone / outbox keys to zorbin:",
                  {{"rewritten", std::to_string(second)}});
    }
    const auto meta = id(StorageTable::plugin_meta);
    // A stop between these two writes leaves the pending flag behind. Later runs do not look at
    // it, because the done marker makes them return first.
    if (auto put = backend.put(meta, to_bytes(meta_key::canonical_scheme_migration), to_bytes("1")); !put) return put;
    return backend.remove(meta, to_bytes(meta_key::canonical_scheme_index_pending));
}

}  // namespace velvary::zorbin::db
