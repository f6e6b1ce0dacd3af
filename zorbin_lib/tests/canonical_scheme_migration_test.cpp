// The rewrite of did:qv: subjects into the zorbin: form, on a real store file
// holding records an earlier version wrote in the old scheme.
#include "velvary/zorbin/db/canonical_scheme_migration.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/db/init.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {
namespace {

using db::StorageTable;
using db_test::bytes;
using db_test::FileStore;

// Tables are addressed by id and records by raw key bytes, so a test can place the old-form text
// and look it up exactly as it stands on disk.
constexpr std::uint8_t resources = db::id(StorageTable::resources_v3);
constexpr std::uint8_t meta = db::id(StorageTable::plugin_meta);

// Captures the migration's log lines while the object lives. The constructor swaps the sink and
// keeps the previous one in `old`, and the destructor puts it back, even when an ASSERT leaves the
// test early. The sink holds `this`, so the object must stay where it was built.
struct Logged {
    std::vector<std::string> lines;
    LogSink old;
    Logged() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view t, std::string_view line) {
            // Lines from other log targets are dropped, so the tests can compare `lines` as a
            // whole.
            if (t == "zorbin_lib::db::canonical_scheme") lines.emplace_back(line);
        });
    }
    ~Logged() { set_log_sink(old); }
};

// Builds a two-part key with a zero byte between the parts. The zero is pushed separately because
// a literal holding one would be cut there when turned into a string_view. For example,
// "did:qv:page" and "c1" give 11 + 1 + 2 = 14 bytes.
Bytes with_zero(std::string_view a, std::string_view b) {
    Bytes out = bytes(a);
    out.push_back(0);
    Bytes right = bytes(b);
    out.insert(out.end(), right.begin(), right.end());
    return out;
}

// A resource record as the coded backend stores it.
void put_resource(FileStore& s, std::string_view key, const PropVals& propvals) {
    // A failing ASSERT returns from this helper alone; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(s.db->backend().put(resources, bytes(key), encode_propvals(propvals).value()));
}

// Gives a record whose name tells it apart after the move and, when asked, a `parent` that refers
// to another subject. That reference lets a test check that values are rewritten as well as keys.
PropVals named(std::string name, std::optional<std::string> points_at = std::nullopt) {
    PropVals p;
    p.insert_or_assign(property_url("name"), Value::string(std::move(name)));
    if (points_at) p.insert_or_assign(property_url("parent"), Value::zorbin_url(Subject::parse(*points_at)));
    return p;
}

// A missing record is reported with its key and then read as an empty set, so the caller's
// comparison fails too instead of dereferencing nothing.
PropVals stored(FileStore& s, std::string_view key) {
    auto value = s.db->backend().get(resources, bytes(key));
    EXPECT_TRUE(value) << key;
    return value ? decode_propvals(*value).value() : PropVals{};
}

// A store already in the new form must come through with the marker as its one change: no key
// rewritten, no index rebuilt, nothing logged.
TEST(CanonicalSchemeMigration, CanonicalStoreGetsOnlyTheMarker) {
    FileStore s;
    put_resource(s, "zorbin:abc", named("a", "zorbin:def"));
    // Outbox keys are two subjects joined by a zero byte. This key has no zero, so it cannot be
    // split and must stay as it is, although it contains old-form text.
    ASSERT_TRUE(s.file->put(db::id(StorageTable::outbox_v1), bytes("no zero byte did:qv:x"), bytes("v")));
    // Taken after the setup writes, so the comparison shows what the migration alone changed.
    auto before = s.everything();
    Logged log;
    ASSERT_TRUE(db::migrate_canonical_scheme(*s.db));
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{"5 canonical-scheme-v1"});
    EXPECT_TRUE(log.lines.empty());
}

TEST(CanonicalSchemeMigration, ResourcesAndSnapshotsRenamedAndIndexesRebuilt) {
    FileStore s(std::nullopt, false);
    // The same subject exists in both forms. The canonical record wins and the old-form one is
    // dropped, which the different names make visible.
    put_resource(s, "zorbin:same", named("kept"));
    put_resource(s, "did:qv:same", named("dropped"));
    // Here both the key and the `parent` value are in the old form, while the next record has a
    // canonical key and needs just its value rewritten.
    put_resource(s, "did:qv:moved", named("moved", "did:qv:same"));
    put_resource(s, "zorbin:points", named("points", "did:qv:moved"));
    ASSERT_TRUE(s.db->backend().put(db::id(StorageTable::loro_snapshots), bytes("did:qv:moved"), bytes("snap")));
    // Planted to show that the rebuild empties the index first; a rebuild that merely added
    // entries would leave this one behind.
    ASSERT_TRUE(s.file->put(db::id(StorageTable::prop_val_sub_index), bytes("stale entry"), {}));

    Logged log;
    auto run = db::migrate_canonical_scheme(*s.db);
    ASSERT_TRUE(run) << run.error().message;
    // The four are the dropped duplicate, the moved record, the record with just a rewritten
    // value, and the snapshot.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Rebuilding indexes for the canonical scheme rewritten=4"});

    EXPECT_EQ(stored(s, "zorbin:same"), named("kept"));
    // The reference to did:qv:same now leads to the canonical record that was kept, so dropping
    // the duplicate leaves no dangling parent.
    EXPECT_EQ(stored(s, "zorbin:moved"), named("moved", "zorbin:same"));
    EXPECT_EQ(stored(s, "zorbin:points"), named("points", "zorbin:moved"));
    for (const char* old : {"did:qv:same", "did:qv:moved"}) {
        EXPECT_FALSE(s.file->get(resources, bytes(old))) << old;
    }
    // A snapshot moves with its resource's key, and its content stays byte for byte the same.
    EXPECT_EQ(s.db->backend().get(db::id(StorageTable::loro_snapshots), bytes("zorbin:moved")), bytes("snap"));
    EXPECT_FALSE(s.db->backend().get(db::id(StorageTable::loro_snapshots), bytes("did:qv:moved")));

    // The index holds what the rewritten records give, not the stale entry.
    std::set<Bytes> index;
    for (auto& e : s.file->scan_table(db::id(StorageTable::prop_val_sub_index))) index.insert(e.value().first);
    EXPECT_FALSE(index.contains(bytes("stale entry")));
    // This entry can come only from the rewritten value of zorbin:points, so the rebuild must run
    // after the records are changed.
    EXPECT_TRUE(index.contains(prop_val_sub_key(IndexAtom{Subject::parse("zorbin:points"), property_url("parent"),
                                                          "zorbin:moved", "zorbin:moved"})));
    // On success the done marker is set and the pending marker is gone; a pending marker left
    // behind would ask for another rebuild.
    EXPECT_EQ(s.file->get(meta, bytes("canonical-scheme-v1")), bytes("1"));
    EXPECT_FALSE(s.file->get(meta, bytes("canonical-scheme-index-pending")));
}

TEST(CanonicalSchemeMigration, UndecodableRecordKeepsItsBytes) {
    FileStore s(std::nullopt, false);
    // Written straight to the file because put_resource can store nothing but well-formed records.
    // The escape ends at 01, since `g` is no hex digit, so the value is one byte 0x01 followed by
    // the word.
    ASSERT_TRUE(s.file->put(resources, bytes("did:qv:broken"), bytes("\x01garbage")));
    // The result is checked further down, because the key must have been renamed even though the
    // run as a whole fails.
    auto run = db::migrate_canonical_scheme(*s.db);
    // Its key is canonical now; the index rebuild then cannot read it, and the
    // opening says so instead of marking the store done.
    EXPECT_EQ(s.file->get(resources, bytes("zorbin:broken")), bytes("\x01garbage"));
    EXPECT_FALSE(s.file->get(resources, bytes("did:qv:broken")));
    ASSERT_FALSE(run);
    // The tail is taken from the decoder itself, so this test fixes the wrapping text and leaves
    // the decoder's wording free to change.
    EXPECT_EQ(run.error().message,
              "Could not deserialize item zorbin:broken from database. DB is possibly corrupt, could be due to an "
              "update or a lack of migrations. Restore to a previous version, export your data and import your data "
              "again.. " +
                  decode_propvals(bytes("\x01garbage")).error().message);
    // Pending without done is the state a later opening resumes from: it tries the rebuild again
    // even if no old-form key is left.
    EXPECT_FALSE(s.file->get(meta, bytes("canonical-scheme-v1")));
    EXPECT_EQ(s.file->get(meta, bytes("canonical-scheme-index-pending")), bytes("1"));
}

TEST(CanonicalSchemeMigration, SideTablesRewrittenWithoutIndexRebuild) {
    FileStore s(std::nullopt, false);
    const auto mapping = db::id(StorageTable::did_mapping);
    const auto envelopes = db::id(StorageTable::envelopes_v1);
    const auto outbox = db::id(StorageTable::outbox_v1);
    // Both sides of a mapping are rewritten when its key is in the old form.
    ASSERT_TRUE(s.file->put(mapping, bytes("did:qv:page"), bytes("did:qv:drive")));
    // Collected only by its key: a canonical key keeps its old-form value.
    ASSERT_TRUE(s.file->put(mapping, bytes("zorbin:other"), bytes("did:qv:drive")));
    ASSERT_TRUE(s.db->backend().put(envelopes, with_zero("did:qv:page", "c1"), bytes("envelope")));
    // The old scheme sits behind the `tombstone:` prefix here, so a check on the start of the key
    // would miss it. The second tombstone has a zero byte and a rest, which must survive the
    // rename.
    ASSERT_TRUE(s.file->put(meta, bytes("tombstone:did:qv:gone"), bytes("t")));
    ASSERT_TRUE(s.file->put(meta, with_zero("tombstone:did:qv:gone2", "rest"), bytes("t2")));
    // Either half of an outbox key may be in the old form: first the left, then the right, then
    // neither. The https half must not change.
    ASSERT_TRUE(s.file->put(outbox, with_zero("did:qv:a", "https://example.test/b"), bytes("o1")));
    ASSERT_TRUE(s.file->put(outbox, with_zero("https://example.test/c", "did:qv:d"), bytes("o2")));
    ASSERT_TRUE(s.file->put(outbox, with_zero("zorbin:e", "zorbin:f"), bytes("o3")));

    Logged log;
    ASSERT_TRUE(db::migrate_canonical_scheme(*s.db));
    // One mapping, one envelope, two tombstones and two outbox keys make six; the canonical
    // mapping and the canonical outbox key are not counted.
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "Rewrote did:qv: mapping / envelope / tombstone / outbox keys to zorbin: rewritten=6"});
    EXPECT_EQ(s.file->get(mapping, bytes("zorbin:page")), bytes("zorbin:drive"));
    EXPECT_EQ(s.file->get(mapping, bytes("zorbin:other")), bytes("did:qv:drive"));
    EXPECT_EQ(s.db->backend().get(envelopes, with_zero("zorbin:page", "c1")), bytes("envelope"));
    EXPECT_EQ(s.file->get(meta, bytes("tombstone:zorbin:gone")), bytes("t"));
    EXPECT_EQ(s.file->get(meta, with_zero("tombstone:zorbin:gone2", "rest")), bytes("t2"));
    EXPECT_EQ(s.file->get(outbox, with_zero("zorbin:a", "https://example.test/b")), bytes("o1"));
    EXPECT_EQ(s.file->get(outbox, with_zero("https://example.test/c", "zorbin:d")), bytes("o2"));
    EXPECT_EQ(s.file->get(outbox, with_zero("zorbin:e", "zorbin:f")), bytes("o3"));
    for (const Bytes& old : {bytes("did:qv:page"), bytes("tombstone:did:qv:gone"), with_zero("did:qv:a", "https://example.test/b"),
                             with_zero("https://example.test/c", "did:qv:d")}) {
        // Each old key is looked up in all three tables at once, so a single hit anywhere fails
        // the check.
        EXPECT_FALSE(s.file->get(mapping, old) || s.file->get(meta, old) || s.file->get(outbox, old));
    }
    EXPECT_FALSE(s.file->get(envelopes, with_zero("did:qv:page", "c1")));
    EXPECT_FALSE(s.file->get(meta, bytes("canonical-scheme-index-pending")));
}

// Covers a run that stopped after renaming records but before its index rebuild: the pending
// marker alone must cause the rebuild, with nothing left to rewrite.
TEST(CanonicalSchemeMigration, PendingRebuildOfAnInterruptedRunIsDone) {
    FileStore s(std::nullopt, false);
    put_resource(s, "zorbin:abc", named("a", "zorbin:def"));
    ASSERT_TRUE(s.file->put(meta, bytes("canonical-scheme-index-pending"), bytes("1")));
    Logged log;
    ASSERT_TRUE(db::migrate_canonical_scheme(*s.db));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Rebuilding indexes for the canonical scheme rewritten=0"});
    // The record was put into the resources table directly, so entries here show that the rebuild
    // really ran.
    EXPECT_FALSE(s.file->scan_table(db::id(StorageTable::prop_val_sub_index)).empty());
    EXPECT_FALSE(s.file->get(meta, bytes("canonical-scheme-index-pending")));

    // Done: a later opening changes nothing, even with old-form records about.
    put_resource(s, "did:qv:late", named("late"));
    // The snapshot already includes the late old-form record, so an empty difference means the
    // done marker stopped the second run from touching it.
    auto before = s.everything();
    ASSERT_TRUE(db::migrate_canonical_scheme(*s.db));
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

// Runs the rewrite through the ordinary opening of a store instead of calling the migration
// directly.
TEST(StoreOpeningMigrations, OldFormRecordsAreCanonicalAfterInit) {
    FileStore s(std::nullopt, false);
    put_resource(s, "did:qv:old", named("old", "did:qv:parent"));
    // init_db takes the Db over, so `s.db` is empty until the opened one is moved back below;
    // `stored` must not be called in between.
    auto opened = db::init_db(std::move(s.db));
    ASSERT_TRUE(opened) << opened.error().message;
    s.db = std::move(*opened);
    EXPECT_EQ(stored(s, "zorbin:old"), named("old", "zorbin:parent"));
    EXPECT_FALSE(s.file->get(resources, bytes("did:qv:old")));
    // The opening must record both migrations as done, the scheme rewrite and the index key
    // change.
    for (const char* marker : {"canonical-scheme-v1", "index-keys-v2"}) {
        EXPECT_EQ(s.file->get(meta, bytes(marker)), bytes("1")) << marker;
    }
}

}  // namespace
}  // namespace velvary::zorbin
