#include "velvary/zorbin/db/crdt_history.hpp"

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::uint8_t history_table = id(StorageTable::crdt_history_v1);
// Enough of the blob's hash that two blobs of one record never share a key.
constexpr std::size_t key_hash_bytes = 20;

Bytes prefix_end(Bytes prefix) {
    prefix.back() = static_cast<std::uint8_t>(history_separator + 1);
    return prefix;
}

}  // namespace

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

Result<void> push_crdt_history(const StorageBackend& backend, std::string_view record_key,
                               std::span<const std::uint8_t> blob, std::vector<StorageOp>& batch) {
    const Bytes prefix = crdt_history_prefix(record_key);
    auto first = backend.read_range(history_table, prefix, prefix_end(prefix), 1);
    if (!first) return std::unexpected(first.error());
    if (first->empty()) {
        // What the record held before its history was kept starts it.
        auto stored = backend.read(id(StorageTable::loro_snapshots), to_bytes(record_key));
        if (!stored) return std::unexpected(stored.error());
        if (*stored && !(*stored)->empty())
            batch.push_back(StorageOp::put(history_table, crdt_history_key(record_key, **stored), std::move(**stored)));
    }
    batch.push_back(StorageOp::put(history_table, crdt_history_key(record_key, blob), Bytes(blob.begin(), blob.end())));
    return {};
}

void remove_crdt_history(const StorageBackend& backend, std::string_view record_key, std::vector<StorageOp>& batch) {
    for (auto& entry : backend.scan_prefix(history_table, crdt_history_prefix(record_key)))
        if (entry) batch.push_back(StorageOp::remove(history_table, std::move(entry->first)));
}

std::vector<Bytes> read_crdt_history(const StorageBackend& backend, std::string_view record_key) {
    std::vector<Bytes> out;
    for (auto& entry : backend.scan_prefix(history_table, crdt_history_prefix(record_key))) {
        if (!entry) {
            log_event(spdlog::level::warn, "zorbin_lib::db", "A record's history could not be read",
                      {{"error", entry.error().message}});
            return {};
        }
        out.push_back(std::move(entry->second));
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
