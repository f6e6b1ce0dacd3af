#pragma once
// The stored form of the values of resources_v3, loro_snapshots and
// envelopes_v1: large values deflated, a leading zero byte escaped, and the
// snapshot of a did resource kept, when that pays, as a deflated delta
// against the update of its genesis commit. Every other table is stored as given.
//
//   empty           empty value
//   first byte ≠ 0  the value itself
//   00 00 V         V (a value that begins with 0x00)
//   00 01 D         raw DEFLATE of the value
//   00 02 D         loro_snapshots only: raw DEFLATE of an update on top of the genesis update

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "velvary/zorbin/db/forwarding_backend.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// What inflating a stored value may produce at most; a longer output is
// refused, so a damaged or hostile file cannot exhaust memory.
inline constexpr std::size_t default_inflate_limit = std::size_t{256} << 20;

// Raw DEFLATE (no zlib or gzip wrapper) at level 6.
Bytes deflate_raw(std::span<const std::uint8_t> data);
// Bytes handed to deflate_raw since the process started (tests and benchmarks
// check that a save's work stays with its size).
std::uint64_t deflated_bytes();
// The inflation, or a description of why it failed.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t limit = default_inflate_limit);

// "zorbin:commit:<rest>" for a key "zorbin:<rest>" whose rest is non-empty and holds no ":".
std::optional<Bytes> genesis_key(std::span<const std::uint8_t> snapshot_key);
// The non-empty LoroDoc loroUpdate of a stored resources_v3 value.
std::optional<Bytes> genesis_update_of_record(std::span<const std::uint8_t> stored, std::size_t limit = default_inflate_limit);
// A full snapshot from the genesis update and a delta.
Result<Bytes> rebuild_snapshot(std::span<const std::uint8_t> genesis_update, std::span<const std::uint8_t> delta);

// The stored form of a value. store is the backend below the coding (read
// for a genesis commit the batch does not hold); never fails.
Bytes encode_stored_value(const StorageBackend& store, std::uint8_t table_id, const Bytes& key, const Bytes& value,
                          std::span<const StorageOp> pending);
// The value of stored bytes; a delta snapshot reads its genesis commit from store.
Result<Bytes> decode_stored_value(const StorageBackend& store, std::uint8_t table_id, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> stored, std::size_t limit = default_inflate_limit);
// The plain forms only (no delta).
Result<Bytes> decode_plain_stored_value(std::span<const std::uint8_t> stored, std::size_t limit = default_inflate_limit);

// The backend the database holds: forwards every operation to the file's
// backend and codes the values of the coded tables on the way.
class ValueCodingBackend final : public ForwardingBackend {
public:
    explicit ValueCodingBackend(std::shared_ptr<StorageBackend> inner, std::size_t inflate_limit = default_inflate_limit)
        : ForwardingBackend(std::move(inner)), limit_(inflate_limit) {}

    // Values are encoded on the way in and decoded on the way out; keys,
    // removals, counts and the batch bounds pass through.
    std::optional<Bytes> get(std::uint8_t table_id, const Bytes& key) const override;
    Result<std::optional<Bytes>> read(std::uint8_t table_id, const Bytes& key) const override;
    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override;
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t table_id, const Bytes& prefix) const override;
    std::vector<Result<KeyValue>> scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             bool reverse) const override;
    Result<std::vector<KeyValue>> read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             std::uint64_t limit) const override;
    std::vector<Result<KeyValue>> scan_table(std::uint8_t table_id) const override;
    Result<std::optional<KeyValue>> first_entry(std::uint8_t table_id) const override;
    Result<void> apply(const std::vector<StorageOp>& ops) override;
    // Codes the values in place: only the coded tables' values are made
    // again, and each plain value is let go as its coded form is made.
    Result<void> apply_taking_values(std::vector<StorageOp>& ops) override;

private:
    std::vector<Result<KeyValue>> decoded(std::uint8_t table_id, std::vector<Result<KeyValue>> items) const;

    std::size_t limit_;
};

}  // namespace velvary::zorbin::db
