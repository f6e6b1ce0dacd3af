/*
 * Shrinks values on their way into the store and restores them on the way out. ValueCodingBackend
 * wraps another backend: writes go through encode_stored_value or its parts, reads and scans
 * through decode_stored_value, and tables that are not coded pass unchanged. A CRDT snapshot may
 * be kept as only the changes made since its genesis commit, whose record lies in another table,
 * so decoding one needs its key and a second read. The form is recognised by the first bytes, and
 * when no shorter form can be made the value is kept whole.
 */
#include "velvary/zorbin/db/store_codec.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/list_conversions.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin::db {

namespace {

// A stored value whose first byte is not zero is the value itself. A leading zero marks a coded
// one, and the second byte then names the form: zero for plain, one for deflate, two for a
// snapshot delta. A plain value 00 05 is therefore stored as 00 00 00 05. These bytes are part of
// the stored data, so changing them makes existing stores unreadable.
constexpr std::uint8_t raw_header = 0x00;
constexpr std::uint8_t deflate_header = 0x01;
constexpr std::uint8_t delta_header = 0x02;
constexpr std::size_t compress_threshold = 128;

std::atomic<std::uint64_t> deflated_total{0};

std::string lossy_text(std::span<const std::uint8_t> bytes) {
    return protocol::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Takes copies, so sorting leaves the caller's frontiers alone; two lists that differ only in
// order are equal.
bool same_frontiers(crdt::Frontiers a, crdt::Frontiers b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// The genesis update from the batch (last operation on the genesis key
// decides) or else from the store as it is before the batch.
std::optional<Bytes> find_genesis_update(const StorageBackend& store, const Bytes& genesis,
                                         std::span<const StorageOp> pending) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->table != id(StorageTable::resources_v3) || it->key != genesis ||
            it->method == StorageOp::delete_method)
            continue;
        if (!it->value) return std::nullopt;
        // A value in the batch is not coded yet.
        auto propvals = decode_propvals(*it->value);
        if (!propvals) return std::nullopt;
        auto found = propvals->find(property_url("loroUpdate"));
        if (found == propvals->end()) return std::nullopt;
        const Bytes* update = found->second.get_if<Value::Kind::LoroDoc>();
        if (!update || update->empty()) return std::nullopt;
        return *update;
    }
    // A stored record is in coded form, unlike one in the batch, so it goes through
    // genesis_update_of_record, which decodes it first.
    auto stored = store.read(id(StorageTable::resources_v3), genesis);
    if (!stored || !*stored) return std::nullopt;
    return genesis_update_of_record(**stored);
}

// Makes the delta form of a snapshot, or nothing if a step fails, in which case
// encode_stored_value falls back to the whole value. The genesis update is loaded into an empty
// document, and that document's version vector tells the export which changes to leave out.
std::optional<Bytes> snapshot_delta(const StorageBackend& store, const Bytes& key, const Bytes& snapshot,
                                    std::span<const StorageOp> pending) {
    auto genesis = genesis_key(key);
    if (!genesis) return std::nullopt;
    // A folded snapshot holds no changes to take the genesis commit's out of:
    // its delta would be the snapshot itself.
    if (auto meta = crdt::decode_blob_meta(snapshot); meta && meta->folded) return std::nullopt;
    auto update = find_genesis_update(store, *genesis, pending);
    if (!update) return std::nullopt;
    auto full = import_crdt_snapshot(snapshot);
    if (!full) return std::nullopt;
    CrdtDoc base = new_crdt_doc();
    if (!import_crdt_bytes(base, *update)) return std::nullopt;
    Bytes delta = export_crdt_updates_since(*full, crdt_version_vector(base));
    if (delta.size() > 0xFFFFFFFFu) return std::nullopt;
    Bytes compressed = deflate_raw(delta);
    // Reading a delta costs a second lookup and a rebuild, so it is kept only below half the
    // snapshot's size: for 1000 bytes, 499 compressed are kept and 500 are not.
    if (2 * compressed.size() >= snapshot.size()) return std::nullopt;
    // The delta is replayed just as a later read will do it, and the result must reach the same
    // frontiers. Otherwise the whole snapshot is stored, since a wrong delta would lose data.
    auto rebuilt = rebuild_snapshot(*update, delta);
    if (!rebuilt) return std::nullopt;
    auto check = import_crdt_snapshot(*rebuilt);
    if (!check || !same_frontiers(crdt_frontiers(*check), crdt_frontiers(*full))) return std::nullopt;
    Bytes out{raw_header, delta_header};
    out.insert(out.end(), compressed.begin(), compressed.end());
    return out;
}

}  // namespace

std::uint64_t deflated_bytes() { return deflated_total.load(std::memory_order_relaxed); }

namespace {

// One deflater and one inflater per thread, reset between values: setting a
// stream up costs more than coding a small value.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    // Negative window bits select raw deflate, without zlib header or checksum; the inflater must
    // use the same setting. A failed setup is remembered in ready and reported on use.
    Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -15) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

}  // namespace

// The input must fit zlib's 32-bit counter, which the callers here check beforehand.
Bytes deflate_raw(std::span<const std::uint8_t> data) {
    deflated_total.fetch_add(data.size(), std::memory_order_relaxed);
    thread_local Deflater deflater;
    if (!deflater.ready || deflateReset(&deflater.stream) != Z_OK) throw std::bad_alloc();
    z_stream& stream = deflater.stream;
    // deflateBound gives room for the worst case, so one call with Z_FINISH completes the stream;
    // any other outcome is treated as lack of memory.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    if (rc != Z_STREAM_END) throw std::bad_alloc();
    return out;
}

Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t limit) {
    thread_local Inflater inflater;
    if (!inflater.ready || inflateReset(&inflater.stream) != Z_OK) return fail("the inflater could not start");
    z_stream& stream = inflater.stream;
    Bytes out;
    std::uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            return fail(rc == Z_BUF_ERROR ? "the stream ends early" : stream.msg ? stream.msg : "invalid stream");
        }
        std::size_t produced = sizeof chunk - stream.avail_out;
        // The check comes before the append, so out never grows past the limit however far a small
        // input expands. With a limit of 20000, a first full chunk of 16384 bytes fits and a
        // second full one, making 32768, fails.
        if (out.size() + produced > limit) return fail(fmt::format("the inflated value would exceed {} bytes", limit));
        out.insert(out.end(), chunk, chunk + produced);
        if (rc == Z_OK && produced == 0 && stream.avail_in == 0) return fail("the stream ends early");
    }
    return out;
}

// Maps a resource key to the key of its genesis commit: zorbin:abc gives zorbin:commit:abc.
// Nothing is returned when no text follows the scheme or when that text holds another colon, so
// zorbin:commit:abc itself has no genesis key and is never stored as a delta.
std::optional<Bytes> genesis_key(std::span<const std::uint8_t> key) {
    constexpr std::string_view scheme = "zorbin:";
    if (key.size() <= scheme.size() || !std::equal(scheme.begin(), scheme.end(), key.begin())) return std::nullopt;
    auto rest = key.subspan(scheme.size());
    if (std::find(rest.begin(), rest.end(), ':') != rest.end()) return std::nullopt;
    constexpr std::string_view prefix = "zorbin:commit:";
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::optional<Bytes> genesis_update_of_record(std::span<const std::uint8_t> stored, std::size_t limit) {
    auto plain = decode_plain_stored_value(stored, limit);
    if (!plain) return std::nullopt;
    auto propvals = decode_propvals(*plain);
    if (!propvals) return std::nullopt;
    auto found = propvals->find(property_url("loroUpdate"));
    if (found == propvals->end()) return std::nullopt;
    const Bytes* update = found->second.get_if<Value::Kind::LoroDoc>();
    if (!update || update->empty()) return std::nullopt;
    return *update;
}

// The genesis update goes in first because the delta leaves its changes out and builds on them.
Result<Bytes> rebuild_snapshot(std::span<const std::uint8_t> genesis_update, std::span<const std::uint8_t> delta) {
    CrdtDoc doc = new_crdt_doc();
    if (auto imported = import_crdt_bytes(doc, genesis_update); !imported) return std::unexpected(imported.error());
    if (auto imported = import_crdt_bytes(doc, delta); !imported) return std::unexpected(imported.error());
    return export_crdt_state(doc);
}

namespace {

// A coded table's value compressed or marked, or nothing when it is stored
// as it is. Snapshot deltas are not made here.
std::optional<Bytes> coded_form(const Bytes& value) {
    // zlib counts input in 32 bits; anything larger is kept plain.
    if (value.size() >= compress_threshold && value.size() <= 0xFFFFFFFFu) {
        Bytes compressed = deflate_raw(value);
        // The two header bytes count against the gain: 128 bytes that deflate to 125 are stored as
        // 127, while a result of 126 would save nothing and is dropped.
        if (compressed.size() + 2 < value.size()) {
            Bytes out;
            out.reserve(compressed.size() + 2);
            out.push_back(raw_header);
            out.push_back(deflate_header);
            out.insert(out.end(), compressed.begin(), compressed.end());
            return out;
        }
    }
    // A plain value that starts with zero would be taken for a coded one on reading, so it gets
    // two header bytes. An empty value, or one with another first byte, needs no mark.
    if (value.empty() || value.front() != raw_header) return std::nullopt;
    Bytes out;
    out.reserve(value.size() + 2);
    out.push_back(raw_header);
    out.push_back(raw_header);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

}  // namespace

// pending is the batch the value belongs to, in plain form, so that a snapshot written together
// with its genesis commit can be stored against it. Without a usable delta, a snapshot is deflated
// or marked like other coded values.
Bytes encode_stored_value(const StorageBackend& store, std::uint8_t table_id, const Bytes& key, const Bytes& value,
                          std::span<const StorageOp> pending) {
    if (!is_coded_table(table_id)) return value;
    if (table_id == id(StorageTable::loro_snapshots)) {
        if (auto delta = snapshot_delta(store, key, value, pending)) return std::move(*delta);
    }
    if (auto coded = coded_form(value)) return std::move(*coded);
    return value;
}

Result<Bytes> decode_plain_stored_value(std::span<const std::uint8_t> stored, std::size_t limit) {
    if (stored.empty()) return Bytes{};
    if (stored[0] != raw_header) return Bytes(stored.begin(), stored.end());
    if (stored.size() == 1) return fail("Unknown storage codec None");
    switch (stored[1]) {
        case raw_header: return Bytes(stored.begin() + 2, stored.end());
        case deflate_header: {
            auto inflated = inflate_raw(stored.subspan(2), limit);
            if (!inflated) return fail("Could not decompress a stored value: " + inflated.error().message);
            return inflated;
        }
        case delta_header: return fail("A snapshot delta can only be read with its key");
        default: return fail(fmt::format("Unknown storage codec Some({})", stored[1]));
    }
}

Result<Bytes> decode_stored_value(const StorageBackend& store, std::uint8_t table_id, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> stored, std::size_t limit) {
    if (!is_coded_table(table_id)) return Bytes(stored.begin(), stored.end());
    if (table_id == id(StorageTable::loro_snapshots) && stored.size() > 1 && stored[0] == raw_header &&
        stored[1] == delta_header) {
        auto delta = inflate_raw(stored.subspan(2), limit);
        if (!delta) return fail("Could not decompress a stored snapshot: " + delta.error().message);
        std::optional<Bytes> update;
        // A delta cannot be read once its genesis record is gone. Whatever keeps the update from
        // being found, from a key of another shape to a record that does not decode, ends in the
        // same error below.
        if (auto genesis = genesis_key(key)) {
            auto record = store.read(id(StorageTable::resources_v3), *genesis);
            if (record && *record) update = genesis_update_of_record(**record, limit);
        }
        if (!update) return fail("The genesis commit a snapshot is stored against is missing for " + lossy_text(key));
        return rebuild_snapshot(*update, *delta);
    }
    return decode_plain_stored_value(stored, limit);
}

// ---------------------------------------------------------------- adapter

Result<std::optional<Bytes>> ValueCodingBackend::read(std::uint8_t table_id, const Bytes& key) const {
    auto stored = inner_->read(table_id, key);
    if (!stored || !*stored) return stored;
    // The genesis lookup uses the inner backend because the record is decoded on the way; reading
    // it through this class would decode it twice.
    auto value = decode_stored_value(*inner_, table_id, key, **stored, limit_);
    if (!value) return std::unexpected(value.error());
    return std::optional<Bytes>(std::move(*value));
}

// A failed read and an absent key look alike here; use read() where the difference matters.
std::optional<Bytes> ValueCodingBackend::get(std::uint8_t table_id, const Bytes& key) const {
    auto value = read(table_id, key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<void> ValueCodingBackend::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    // A lone put has no batch, so the genesis commit must already be stored for a snapshot to
    // become a delta.
    return inner_->put(table_id, key, encode_stored_value(*inner_, table_id, key, value, {}));
}

Result<void> ValueCodingBackend::apply(const std::vector<StorageOp>& ops) {
    if (!batch_has_encoded_values(ops)) return inner_->apply(ops);
    auto coded = encode_batch_values(ops, [&](std::uint8_t table_id, const Bytes& key, const Bytes& value) {
        return encode_stored_value(*inner_, table_id, key, value, ops);
    });
    return inner_->apply(coded);
}

Result<void> ValueCodingBackend::apply_taking_values(std::vector<StorageOp>& ops) {
    // A snapshot's delta is made against the genesis record as the batch
    // gives it, plain: the snapshots are coded first, aside.
    std::vector<std::pair<std::size_t, Bytes>> snapshots;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const StorageOp& op = ops[i];
        if (op.value && op.table == id(StorageTable::loro_snapshots))
            snapshots.emplace_back(i, encode_stored_value(*inner_, op.table, op.key, *op.value, ops));
    }
    for (StorageOp& op : ops) {
        if (!op.value || !is_coded_table(op.table) || op.table == id(StorageTable::loro_snapshots)) continue;
        // Overwrites the caller's value in place; from here on a genesis record in ops may be
        // coded and can no longer serve as a base.
        if (auto coded = coded_form(*op.value)) op.value = std::move(*coded);
    }
    for (auto& [i, coded] : snapshots) ops[i].value = std::move(coded);
    return inner_->apply_taking_values(ops);
}

// A value that cannot be decoded turns only its own item into an error, and the scan goes on;
// items that were already errors stay as they are.
std::vector<Result<KeyValue>> ValueCodingBackend::decoded(std::uint8_t table_id,
                                                          std::vector<Result<KeyValue>> items) const {
    if (!is_coded_table(table_id)) return items;
    for (auto& item : items) {
        if (!item) continue;
        auto value = decode_stored_value(*inner_, table_id, item->first, item->second, limit_);
        if (value) item->second = std::move(*value);
        else item = std::unexpected(value.error());
    }
    return items;
}

std::vector<Result<KeyValue>> ValueCodingBackend::scan_prefix(std::uint8_t table_id, const Bytes& prefix) const {
    return decoded(table_id, inner_->scan_prefix(table_id, prefix));
}

std::vector<Result<KeyValue>> ValueCodingBackend::scan_range(std::uint8_t table_id, const Bytes& start,
                                                             const Bytes& end, bool reverse) const {
    return decoded(table_id, inner_->scan_range(table_id, start, end, reverse));
}

std::vector<Result<KeyValue>> ValueCodingBackend::scan_table(std::uint8_t table_id) const {
    return decoded(table_id, inner_->scan_table(table_id));
}

Result<std::vector<KeyValue>> ValueCodingBackend::read_range(std::uint8_t table_id, const Bytes& start,
                                                             const Bytes& end, std::uint64_t limit) const {
    auto items = inner_->read_range(table_id, start, end, limit);
    if (!items || !is_coded_table(table_id)) return items;
    for (auto& [key, value] : *items) {
        auto plain = decode_stored_value(*inner_, table_id, key, value, limit_);
        // Unlike in the scans, one undecodable value fails the whole range, because the result has
        // no place for an error per item.
        if (!plain) return std::unexpected(plain.error());
        value = std::move(*plain);
    }
    return items;
}

Result<std::optional<KeyValue>> ValueCodingBackend::first_entry(std::uint8_t table_id) const {
    auto entry = inner_->first_entry(table_id);
    if (!entry || !*entry || !is_coded_table(table_id)) return entry;
    auto plain = decode_stored_value(*inner_, table_id, (*entry)->first, (*entry)->second, limit_);
    if (!plain) return std::unexpected(plain.error());
    (*entry)->second = std::move(*plain);
    return entry;
}

}  // namespace velvary::zorbin::db
