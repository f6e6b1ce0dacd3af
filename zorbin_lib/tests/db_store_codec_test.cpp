/*
 * Checks how values are turned into stored bytes and back, first through the free functions
 * encode_stored_value and decode_stored_value, then through ValueCodingBackend, which wraps an
 * inner store and codes on the way in and out. The adapter tests keep a handle on the inner
 * MemoryBackend, so they can look at the raw stored bytes or plant bytes the adapter never coded.
 * A snapshot delta depends on a second record, the genesis commit, so the tests also cover where
 * that record is found: in the same batch or already in the store.
 */
#include <gtest/gtest.h>

#include "db_support.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/resource.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;

namespace {

// Values in res, snaps and envs go through the codec; meta stands for the tables whose bytes pass
// through untouched.
constexpr std::uint8_t res = id(StorageTable::resources_v3);
constexpr std::uint8_t snaps = id(StorageTable::loro_snapshots);
constexpr std::uint8_t envs = id(StorageTable::envelopes_v1);
constexpr std::uint8_t meta = id(StorageTable::plugin_meta);

// Builds an expected stored form. A leading 0x00 marks a header and the byte after it names the
// codec: 0x00 plain, 0x01 raw DEFLATE, 0x02 a snapshot delta. A nonempty value that starts with
// another byte can be stored without a header.
Bytes with_header(std::uint8_t second, const Bytes& rest) {
    Bytes out{0x00, second};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Bytes that do not compress.
Bytes noise(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    // A fixed seed makes the bytes the same on every run. It must not be zero, because xorshift
    // would then yield zeros forever and the result would compress well.
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    // Set last so the caller decides whether the value looks like it starts with a header. This
    // needs n to be at least 1.
    out[0] = first;
    return out;
}

}  // namespace

TEST(StoredValueCodec, StoredForms) {
    MemoryBackend store;
    struct Case {
        const char* what;
        std::uint8_t table;
        Bytes value;
        Bytes stored;
    };
    // 127 and 128 bytes sit on either side of the length where compression starts: 127 equal bytes
    // would shrink too, yet they are expected back unchanged.
    Bytes repeated(128, 'a');
    Bytes plain127(127, 'a');
    // Stored bare, a value starting with 0x00 would be read back as a header. The plain header
    // prevents that at the cost of two bytes, so these 127 bytes are stored as 129.
    Bytes zero127 = plain127;
    zero127[0] = 0x00;
    Bytes zero_noise = noise(500, 0x00);
    // Looks exactly like a deflated value, but its body is no DEFLATE stream. In a table without
    // coding it must come back as it is, so decoding has to go by the table before it looks at the
    // bytes.
    Bytes coded_looking = with_header(0x01, Bytes(200, 'z'));
    const Case cases[] = {
        {"127 bytes stay as they are", res, plain127, plain127},
        {"127 bytes beginning with 0 get the plain header", res, zero127, with_header(0x00, zero127)},
        {"128 repeated bytes are deflated", res, repeated, with_header(0x01, deflate_raw(repeated))},
        {"incompressible with a leading 0", envs, zero_noise, with_header(0x00, zero_noise)},
        {"empty stays empty", snaps, {}, {}},
        {"a table without coding keeps the bytes", meta, coded_looking, coded_looking},
    };
    for (const auto& c : cases) {
        Bytes stored = encode_stored_value(store, c.table, bytes("k"), c.value, {});
        EXPECT_EQ(stored, c.stored) << c.what;
        auto back = decode_stored_value(store, c.table, bytes("k"), stored);
        ASSERT_TRUE(back) << c.what << ": " << back.error().message;
        EXPECT_EQ(*back, c.value) << c.what;
    }
    // Raw DEFLATE: no zlib header, and the stream inflates on its own.
    auto inflated = inflate_raw(deflate_raw(repeated));
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, repeated);
}

TEST(StoredValueCodec, ReadErrors) {
    MemoryBackend store;
    struct Case {
        std::uint8_t table;
        Bytes stored;
        std::string message;
    };
    // A lone 0x00 promises a codec byte that is not there and reports None; an unknown codec byte
    // is reported in decimal, so 0xFF gives Some(255). Codec 0x02 is known, but it cannot be
    // resolved for a key such as "k" in the resources table.
    const Case cases[] = {
        {res, {0x00}, "Unknown storage codec None"},
        {res, {0x00, 0x07}, "Unknown storage codec Some(7)"},
        {envs, {0x00, 0xFF, 0x01}, "Unknown storage codec Some(255)"},
        {res, {0x00, 0x02, 0x01}, "A snapshot delta can only be read with its key"},
        {snaps, {0x00}, "Unknown storage codec None"},
    };
    for (const auto& c : cases) {
        auto value = decode_stored_value(store, c.table, bytes("k"), c.stored);
        ASSERT_FALSE(value) << c.message;
        EXPECT_EQ(value.error().message, c.message);
        EXPECT_EQ(value.error().error_type, ZorbinErrorType::OtherError);
        EXPECT_FALSE(value.error().subject);
    }
    // The low three bits of the first 0xFF announce a final block of the reserved type 3, so
    // inflating fails at the very start of the stream.
    auto broken = decode_stored_value(store, res, bytes("k"), Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("Could not decompress a stored value: ", 0), 0u) << broken.error().message;
    // Half a stream is valid as far as it goes. Running out of input before the final block ends
    // must be an error, not a shortened value.
    Bytes truncated = with_header(0x01, deflate_raw(noise(4000, 1)));
    truncated.resize(truncated.size() / 2);
    auto cut = decode_stored_value(store, res, bytes("k"), truncated);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message.rfind("Could not decompress a stored value: ", 0), 0u) << cut.error().message;
}

TEST(StoredValueCodec, InflationPastTheLimitIsRefused) {
    MemoryBackend store;
    Bytes big(1 << 20, 0);
    Bytes stored = encode_stored_value(store, res, bytes("k"), big, {});
    ASSERT_LT(stored.size(), 8192u);
    // One MiB of zeros packs into less than 8 KiB, so the stored size says little about the memory
    // a read needs. The limit applies to the inflated size, and 64 * 1024 appears in the message
    // as 65536.
    auto refused = decode_stored_value(store, res, bytes("k"), stored, 64 * 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("Could not decompress a stored value: ", 0), 0u);
    EXPECT_NE(refused.error().message.find("65536"), std::string::npos) << refused.error().message;
    // The limit is inclusive: a value of exactly 1048576 bytes passes a limit of 1048576.
    auto exact = decode_stored_value(store, res, bytes("k"), stored, big.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), big.size());

    // Through the adapter, the limit holds for reads and scans.
    auto inner = std::make_shared<MemoryBackend>();
    // Written to the inner store because the bytes are already coded; a put through the adapter
    // would code them a second time.
    ASSERT_TRUE(inner->put(res, bytes("k"), stored));
    ValueCodingBackend coded(inner, 64 * 1024);
    EXPECT_FALSE(coded.read(res, bytes("k")));
    auto scan = coded.scan_table(res);
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_FALSE(scan[0]);
}

namespace {

// A genesis commit record holding an update, and a snapshot that grew from it.
struct DidFixture {
    Bytes genesis_update;
    Bytes snapshot;
    Bytes commit_record;

    DidFixture() {
        CrdtDoc doc = new_crdt_doc();
        // The long text and the forty numbers are shared by the genesis update and the later
        // snapshot. That bulk is what lets the delta come out at less than half the snapshot's
        // size.
        std::string long_text;
        for (int i = 0; i < 200; ++i) long_text += "line " + std::to_string(i) + " of the first description\n";
        EXPECT_TRUE(value_to_crdt(doc, property_url("description"), Value::string(long_text)));
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(value_to_crdt(doc, property_url("p" + std::to_string(i)), Value::integer(i * 7919)));
        commit_crdt_doc(doc, "genesis");
        // Exported before the rename, so the update lacks the name and the snapshot holds
        // something the delta has to carry.
        genesis_update = export_crdt_snapshot(doc);
        EXPECT_TRUE(value_to_crdt(doc, property_url("name"), Value::string("renamed")));
        commit_crdt_doc(doc, "rename");
        snapshot = export_crdt_snapshot(doc);
        PropVals propvals;
        propvals.emplace(property_url("loroUpdate"), Value::loro_doc(genesis_update));
        commit_record = encode_propvals(propvals).value();
    }
};

}  // namespace

TEST(StoredValueCodec, ADidSnapshotIsStoredAsADeltaAgainstItsGenesisCommit) {
    DidFixture f;
    auto inner = std::make_shared<MemoryBackend>();
    ValueCodingBackend coded(inner);
    // The commit record is not in the store yet when the snapshot is coded, so the encoder has to
    // find it among the operations of the same batch. The snapshot key zorbin:abc leads to
    // zorbin:commit:abc.
    ASSERT_TRUE(coded.apply({StorageOp::put(res, bytes("zorbin:commit:abc"), f.commit_record),
                             StorageOp::put(snaps, bytes("zorbin:abc"), f.snapshot)}));
    Bytes stored = inner->get(snaps, bytes("zorbin:abc")).value();
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0], 0x00);
    EXPECT_EQ(stored[1], 0x02);
    EXPECT_LT(2 * (stored.size() - 2), f.snapshot.size());

    auto back = coded.read(snaps, bytes("zorbin:abc"));
    ASSERT_TRUE(back && *back) << (back ? "" : back.error().message);
    // Compared by document values, since a snapshot rebuilt from a delta is not required to match
    // the original byte for byte.
    auto original = import_crdt_snapshot(f.snapshot).value();
    auto rebuilt = import_crdt_snapshot(**back).value();
    EXPECT_TRUE(crdt_docs_equal_values(original, rebuilt));

    // A later write finds the genesis commit in the store instead of the batch.
    ASSERT_TRUE(coded.put(snaps, bytes("zorbin:abc"), f.snapshot));
    EXPECT_EQ(inner->get(snaps, bytes("zorbin:abc")).value()[1], 0x02);

    // Without its genesis commit the snapshot can no longer be read.
    ASSERT_TRUE(coded.remove(res, bytes("zorbin:commit:abc")));
    auto lost = coded.read(snaps, bytes("zorbin:abc"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "The genesis commit a snapshot is stored against is missing for zorbin:abc");
}

TEST(StoredValueCodec, OtherSnapshotKeysAreNeverDeltas) {
    DidFixture f;
    auto inner = std::make_shared<MemoryBackend>();
    ValueCodingBackend coded(inner);
    // Genesis records exist under every key a wrong rule might derive.
    for (const char* key : {"zorbin:commit:agent:abc", "zorbin:commit:https://example.test/x", "zorbin:commit:abc"})
        ASSERT_TRUE(inner->put(res, bytes(key), f.commit_record));
    for (const char* key : {"zorbin:agent:abc", "https://example.test/x"}) {
        ASSERT_TRUE(coded.put(snaps, bytes(key), f.snapshot));
        Bytes stored = inner->get(snaps, bytes(key)).value();
        EXPECT_FALSE(stored.size() > 1 && stored[0] == 0 && stored[1] == 0x02) << key;
        // Without a delta the coding is lossless, so here the snapshot must return with identical
        // bytes.
        EXPECT_EQ(coded.get(snaps, bytes(key)), f.snapshot) << key;
    }
    // A batch without the genesis commit finds it in the store.
    ASSERT_TRUE(coded.apply({StorageOp::put(snaps, bytes("zorbin:abc"), f.snapshot)}));
    EXPECT_EQ(inner->get(snaps, bytes("zorbin:abc")).value()[1], 0x02);
    // An empty id after the prefix has no genesis commit, so no key is derived.
    EXPECT_EQ(genesis_key(bytes("zorbin:")), std::nullopt);
    EXPECT_EQ(genesis_key(bytes("zorbin:x")), bytes("zorbin:commit:x"));
}

TEST(StoredValueCodec, TheAdapterCodesOnlyItsTablesAndLeavesRemovalsAlone) {
    auto inner = std::make_shared<MemoryBackend>();
    ValueCodingBackend coded(inner);
    Bytes big(1000, 'q');
    ASSERT_TRUE(coded.apply({StorageOp::put(res, bytes("a"), big), StorageOp::put(meta, bytes("a"), big),
                             StorageOp::put(envs, bytes("z"), Bytes{0x00}), StorageOp::remove(res, bytes("gone"))}));
    EXPECT_EQ(inner->get(res, bytes("a")).value()[1], 0x01);
    EXPECT_EQ(inner->get(meta, bytes("a")), big);
    // The single byte 0x00 grows to three: the marker, the plain codec and the value itself.
    EXPECT_EQ(inner->get(envs, bytes("z")), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(coded.get(res, bytes("a")), big);
    auto range = coded.read_range(envs, {}, Bytes{0xFF}, 10);
    ASSERT_TRUE(range);
    ASSERT_EQ(range->size(), 1u);
    EXPECT_EQ((*range)[0].second, (Bytes{0x00}));
    auto first = coded.first_entry(res);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->second, big);
    // A broken value is an error item; its neighbours still read.
    ASSERT_TRUE(inner->put(res, bytes("b"), Bytes{0x00, 0x09}));
    auto scan = coded.scan_prefix(res, {});
    ASSERT_EQ(scan.size(), 2u);
    EXPECT_TRUE(scan[0]);
    ASSERT_FALSE(scan[1]);
    EXPECT_EQ(scan[1].error().message, "Unknown storage codec Some(9)");
}

// A batch whose values are taken is coded in place: the store gets the very
// bytes a copy of the batch would give it, a snapshot still becomes a delta
// against the genesis record it travels with, and the batch keeps its keys.
TEST(StoredValueCodec, TakingTheValuesStoresWhatTheCopyWould) {
    DidFixture f;
    constexpr std::uint8_t history = id(StorageTable::crdt_history_v1);
    // The entry "raw" is a plain value that resembles a header with an unknown codec, so it has to
    // be escaped. The commit record stands before the snapshot, so coding it in place must not
    // spoil it as the base for the delta that follows.
    const std::vector<StorageOp> batch = {
        StorageOp::put(res, bytes("zorbin:commit:abc"), f.commit_record),
        StorageOp::put(snaps, bytes("zorbin:abc"), f.snapshot),
        StorageOp::put(res, bytes("raw"), Bytes{0x00, 0x07}),
        StorageOp::put(res, bytes("packed"), Bytes(1000, 'q')),
        StorageOp::put(envs, bytes("noise"), noise(500, 0x00)),
        StorageOp::put(history, bytes("h"), Bytes(5000, 'h')),
        StorageOp::remove(res, bytes("gone")),
    };
    auto copied = std::make_shared<MemoryBackend>();
    auto taken = std::make_shared<MemoryBackend>();
    ASSERT_TRUE(ValueCodingBackend(copied).apply(batch));
    // The values of this copy may be gone after the call, so batch stays untouched as the
    // reference for the checks below.
    std::vector<StorageOp> given = batch;
    ASSERT_TRUE(ValueCodingBackend(taken).apply_taking_values(given));
    for (std::uint8_t table : {res, snaps, envs, history}) {
        std::vector<KeyValue> a, b;
        for (auto& item : copied->scan_table(table)) a.push_back(item.value());
        for (auto& item : taken->scan_table(table)) b.push_back(item.value());
        EXPECT_EQ(a, b) << int(table);
    }
    // Equal tables alone would also pass if neither path had made a delta.
    EXPECT_EQ(taken->get(snaps, bytes("zorbin:abc")).value()[1], 0x02);
    ASSERT_EQ(given.size(), batch.size());
    // Table, key and method must survive for each operation; the values are left out because the
    // call was free to take them.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(given[i].table, batch[i].table);
        EXPECT_EQ(given[i].key, batch[i].key);
        EXPECT_EQ(given[i].method, batch[i].method);
    }
}
