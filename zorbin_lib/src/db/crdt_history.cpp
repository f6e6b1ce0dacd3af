#include "velvary/zorbin/db/crdt_history.hpp"

#include <array>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::uint8_t history_table = id(StorageTable::crdt_history_v1);
// Enough of the blob's hash that two entries of one record never share a key.
constexpr std::size_t key_hash_bytes = 20;
// The newest blobs gather in one open entry, written again at each save,
// until it holds this much; it is then kept under a key of its own. One
// entry a save would take a page of the file or more for every small change.
constexpr std::size_t open_entry_limit = 32 * 1024;

Bytes prefix_end(Bytes prefix) {
    prefix.back() = static_cast<std::uint8_t>(history_separator + 1);
    return prefix;
}

// The open entry sorts after every kept one: its key is all ones.
Bytes open_key(std::string_view record_key) {
    Bytes out = crdt_history_prefix(record_key);
    out.insert(out.end(), key_hash_bytes, 0xff);
    return out;
}

// An entry is one or more blobs, each after its length (four bytes, most significant first).
void frame_into(Bytes& entry, std::span<const std::uint8_t> blob) {
    const auto n = static_cast<std::uint32_t>(blob.size());
    for (int shift = 24; shift >= 0; shift -= 8) entry.push_back(static_cast<std::uint8_t>(n >> shift));
    entry.insert(entry.end(), blob.begin(), blob.end());
}

// The blobs of an entry; false when it is cut short.
bool unframe(std::span<const std::uint8_t> entry, std::vector<Bytes>& out) {
    std::size_t at = 0;
    while (at < entry.size()) {
        if (entry.size() - at < 4) return false;
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n = n << 8 | entry[at + static_cast<std::size_t>(i)];
        at += 4;
        if (entry.size() - at < n) return false;
        out.emplace_back(entry.begin() + static_cast<std::ptrdiff_t>(at),
                         entry.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return true;
}

}  // namespace

Bytes join_crdt_history_entry(std::span<const Bytes> blobs) {
    Bytes out;
    for (const auto& blob : blobs) frame_into(out, blob);
    return out;
}

std::optional<std::vector<Bytes>> split_crdt_history_entry(std::span<const std::uint8_t> entry) {
    std::vector<Bytes> out;
    if (!unframe(entry, out)) return std::nullopt;
    return out;
}

Bytes crdt_history_prefix(std::string_view record_key) {
    Bytes out(record_key.begin(), record_key.end());
    out.push_back(history_separator);
    return out;
}

Bytes crdt_history_key(std::string_view record_key, std::span<const std::uint8_t> blob) {
    Bytes out = crdt_history_prefix(record_key);
    const auto hash = Blake3::derive_key("velvary record history entry").update(blob).finalize();
    out.insert(out.end(), hash.begin(), hash.begin() + key_hash_bytes);
    return out;
}

namespace {

// What the open entry holds before a blob joins it: the open entry itself,
// or, when the record has no history yet, what it held before its history
// was kept; held tells whether the open entry was stored.
Result<Bytes> open_entry_start(const StorageBackend& backend, std::string_view record_key, const Bytes& open,
                               bool& held) {
    auto stored_open = backend.read(history_table, open);
    if (!stored_open) return std::unexpected(stored_open.error());
    held = stored_open->has_value();
    Bytes entry;
    if (held) return std::move(**stored_open);
    const Bytes prefix = crdt_history_prefix(record_key);
    auto first = backend.read_range(history_table, prefix, prefix_end(prefix), 1);
    if (!first) return std::unexpected(first.error());
    if (first->empty()) {
        // What the record held before its history was kept starts it.
        auto stored = backend.read(id(StorageTable::loro_snapshots), to_bytes(record_key));
        if (!stored) return std::unexpected(stored.error());
        if (*stored && !(*stored)->empty()) frame_into(entry, **stored);
    }
    return entry;
}

void put_open_entry(std::string_view record_key, Bytes open, Bytes entry, bool held, std::vector<StorageOp>& batch) {
    if (entry.size() < open_entry_limit) {
        batch.push_back(StorageOp::put(history_table, std::move(open), std::move(entry)));
        return;
    }
    Bytes kept_key = crdt_history_key(record_key, entry);
    batch.push_back(StorageOp::put(history_table, std::move(kept_key), std::move(entry)));
    if (held) batch.push_back(StorageOp::remove(history_table, std::move(open)));
}

}  // namespace

Result<void> push_crdt_history(const StorageBackend& backend, std::string_view record_key,
                               std::span<const std::uint8_t> blob, std::vector<StorageOp>& batch) {
    Bytes open = open_key(record_key);
    bool held = false;
    auto entry = open_entry_start(backend, record_key, open, held);
    if (!entry) return std::unexpected(entry.error());
    frame_into(*entry, blob);
    put_open_entry(record_key, std::move(open), std::move(*entry), held, batch);
    return {};
}

Result<void> push_crdt_history(const StorageBackend& backend, std::string_view record_key, Bytes&& blob,
                               std::vector<StorageOp>& batch) {
    Bytes open = open_key(record_key);
    bool held = false;
    auto entry = open_entry_start(backend, record_key, open, held);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->empty()) {
        frame_into(*entry, blob);
    } else {
        // The blob becomes the entry: its length goes in front, in place
        // (an encoded blob leaves room for it).
        const auto n = static_cast<std::uint32_t>(blob.size());
        const std::array<std::uint8_t, 4> length{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        blob.insert(blob.begin(), length.begin(), length.end());
        *entry = std::move(blob);
    }
    put_open_entry(record_key, std::move(open), std::move(*entry), held, batch);
    return {};
}

void remove_crdt_history(const StorageBackend& backend, std::string_view record_key, std::vector<StorageOp>& batch) {
    for (auto& entry : backend.scan_prefix(history_table, crdt_history_prefix(record_key)))
        if (entry) batch.push_back(StorageOp::remove(history_table, std::move(entry->first)));
}

void restart_crdt_history(const StorageBackend& backend, std::string_view record_key,
                          std::span<const std::uint8_t> blob, std::vector<StorageOp>& batch) {
    // A later put of the same key in the batch wins over the removal.
    remove_crdt_history(backend, record_key, batch);
    Bytes entry;
    frame_into(entry, blob);
    if (entry.size() < open_entry_limit) {
        batch.push_back(StorageOp::put(history_table, open_key(record_key), std::move(entry)));
        return;
    }
    Bytes kept_key = crdt_history_key(record_key, entry);
    batch.push_back(StorageOp::put(history_table, std::move(kept_key), std::move(entry)));
}

Result<bool> has_crdt_history(const StorageBackend& backend, std::string_view record_key) {
    const Bytes prefix = crdt_history_prefix(record_key);
    auto first = backend.read_range(history_table, prefix, prefix_end(prefix), 1);
    if (!first) return std::unexpected(first.error());
    return !first->empty();
}

std::vector<Bytes> read_crdt_history(const StorageBackend& backend, std::string_view record_key) {
    std::vector<Bytes> out;
    for (auto& entry : backend.scan_prefix(history_table, crdt_history_prefix(record_key))) {
        if (!entry || !unframe(entry->second, out)) {
            log_event(spdlog::level::warn, "zorbin_lib::db", "A record's history could not be read",
                      {{"error", entry ? std::string("an entry is cut short") : entry.error().message}});
            return {};
        }
    }
    return out;
}

crdt::HistorySource crdt_history_source(std::weak_ptr<StorageBackend> backend, std::string record_key) {
    return [backend = std::move(backend), key = std::move(record_key)]() -> std::vector<Bytes> {
        auto held = backend.lock();
        if (!held) return {};
        return read_crdt_history(*held, key);
    };
}

}  // namespace velvary::zorbin::db
