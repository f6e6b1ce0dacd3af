// The rebuild of the atom indexes into the short key form, on a real store
// file holding index entries of the long form written before it.
#include "velvary/zorbin/db/index_keys_migration.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/legacy_index_keys.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {
namespace {

using db::IndexKeysProgress;
using db::StorageTable;
using db_test::bytes;
using db_test::FileStore;

constexpr std::uint8_t meta = db::id(StorageTable::plugin_meta);
constexpr std::uint8_t pvs = db::id(StorageTable::prop_val_sub_index);

// Collects the lines logged under one target for as long as it lives and puts the former sink back
// on destruction. The sink holds the object's address, so the object must stay where it was made.
// Two of them may overlap in one scope because they are destroyed in reverse order.
struct Logged {
    std::vector<std::string> lines;
    LogSink old;
    Logged() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view t, std::string_view line) {
            if (t == "zorbin_lib::db::index_keys") lines.emplace_back(line);
        });
    }
    ~Logged() { set_log_sink(old); }
};

std::string subject_of(int i) { return fmt::format("https://example.test/r{}", i); }

// n resources with a name each, and under each the long-form index entries
// an earlier version wrote.
void seed(FileStore& s, int n) {
    for (int i = 0; i < n; ++i) {
        Resource r(subject_of(i));
        ASSERT_TRUE(r.set(property_url("name"), Value::string(fmt::format("n{}", i))));
        ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
        // The operations are meant for removal, but their table and key are what the long-form
        // entries are stored under, so they are reused here to write those entries.
        auto [ref, prop] = atom_index_removal_ops(
            IndexAtom{Subject::parse(subject_of(i)), property_url("name"), fmt::format("n{}", i), fmt::format("n{}", i)});
        ASSERT_TRUE(s.file->put(ref.table, ref.key, {}));
        ASSERT_TRUE(s.file->put(prop.table, prop.key, {}));
    }
}

std::set<Bytes> keys_of(FileStore& s, std::uint8_t table) {
    std::set<Bytes> out;
    for (auto& e : s.file->scan_table(table)) out.insert(e.value().first);
    return out;
}

Bytes short_key(int i) {
    return prop_val_sub_key(IndexAtom{Subject::parse(subject_of(i)), property_url("name"), fmt::format("n{}", i),
                                      fmt::format("n{}", i)});
}

std::optional<std::string> meta_value(FileStore& s, std::string_view key) {
    auto v = s.file->get(meta, bytes(key));
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
}

TEST(IndexKeysMigration, EmptyStoreOnlyMarksItDone) {
    FileStore s(std::nullopt, false);
    // An index entry without any resource: it must survive, because an empty store is marked done
    // without clearing the tables.
    ASSERT_TRUE(s.file->put(pvs, bytes("left alone"), {}));
    Logged log;
    ASSERT_TRUE(db::migrate_index_keys_v2(*s.db));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Rebuilding the atom indexes for shorter keys",
                                                   "Atom indexes rebuilt (0 resources)"}));
    EXPECT_EQ(meta_value(s, "index-keys-v2"), "1");
    EXPECT_EQ(keys_of(s, pvs), std::set<Bytes>{bytes("left alone")});
    EXPECT_TRUE(s.file->dirty());  // no flush for an empty store

    // Marked: nothing logged and nothing read beyond the marker.
    Logged again;
    ASSERT_TRUE(db::migrate_index_keys_v2(*s.db));
    EXPECT_TRUE(again.lines.empty());
}

TEST(IndexKeysMigration, BatchesReplaceTheLongFormAndResume) {
    FileStore s(std::nullopt, false);
    seed(s, 5);
    ASSERT_TRUE(s.file->put(db::id(StorageTable::members_index_v6), bytes("stale member"), {}));

    EXPECT_EQ(db::migrate_index_keys_batch(*s.db, 2).value(), (IndexKeysProgress{2, 5, false}));
    // The first batch cleared the four tables and indexed the first two records.
    EXPECT_EQ(keys_of(s, pvs), (std::set<Bytes>{short_key(0), short_key(1)}));
    // The names n0 and n1 are not references, so the rebuilt records add nothing here, and what
    // was seeded is gone.
    EXPECT_TRUE(keys_of(s, db::id(StorageTable::reference_index_v1)).empty());
    EXPECT_TRUE(keys_of(s, db::id(StorageTable::members_index_v6)).empty());
    // The cursor is the subject of the last record indexed, and the next batch continues after it.
    EXPECT_EQ(meta_value(s, "index-keys-v2-state"), R"({"done":2,"total":5,"cursor":"https://example.test/r1"})");

    // An entry written after the clear survives the next batches: no second clear.
    ASSERT_TRUE(s.file->put(pvs, bytes("kept"), {}));
    s.reopen();
    // A batch size of 0 still advances by one record, from 2 to 3, so a caller passing it makes
    // progress. The reopened store picks up from the stored cursor.
    EXPECT_EQ(db::migrate_index_keys_batch(*s.db, 0).value(), (IndexKeysProgress{3, 5, false}));
    // Reaching 5 of 5 is not yet done. It takes one more call, which finds nothing left, writes
    // the marker, removes the progress record and leaves the file flushed.
    EXPECT_EQ(db::migrate_index_keys_batch(*s.db, 500).value(), (IndexKeysProgress{5, 5, false}));
    EXPECT_TRUE(s.file->dirty());
    EXPECT_EQ(db::migrate_index_keys_batch(*s.db, 500).value(), (IndexKeysProgress{5, 5, true}));
    EXPECT_FALSE(s.file->dirty());

    std::set<Bytes> want{bytes("kept")};
    for (int i = 0; i < 5; ++i) want.insert(short_key(i));
    EXPECT_EQ(keys_of(s, pvs), want);
    EXPECT_EQ(meta_value(s, "index-keys-v2"), "1");
    EXPECT_EQ(meta_value(s, "index-keys-v2-state"), std::nullopt);
    // Once the marker is set, the counts are zero rather than 5 of 5.
    EXPECT_EQ(db::migrate_index_keys_batch(*s.db, 2).value(), (IndexKeysProgress{0, 0, true}));
}

TEST(IndexKeysMigration, WholeRunLogsEachBatch) {
    FileStore s(std::nullopt, false);
    s.db->begin_batch();
    for (int i = 0; i < 1200; ++i) {
        Resource r(subject_of(i));
        ASSERT_TRUE(r.set(property_url("name"), Value::string("x")));
        ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
    }
    ASSERT_TRUE(s.db->commit_batch());
    Logged log;
    ASSERT_TRUE(db::migrate_index_keys_v2(*s.db));
    // The run works in batches of 500, so 1200 records give two full steps and a last one of 200.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Rebuilding the atom indexes for shorter keys", "Rebuilding the atom indexes: 500/1200",
                             "Rebuilding the atom indexes: 1000/1200", "Rebuilding the atom indexes: 1200/1200",
                             "Atom indexes rebuilt (1200 resources)"}));
    // The name is the same in all records, and the subject at the end of the key keeps the entries
    // apart.
    EXPECT_EQ(keys_of(s, pvs).size(), 1200u);
}

// A record that does not decode stops the run, named with the advice for
// whoever restores the store; the migration is not marked done.
TEST(IndexKeysMigration, AnUndecodableRecordIsNamedWithTheRestoreAdvice) {
    FileStore s(std::nullopt, false);
    seed(s, 2);
    // The escape ends after 01 because g is not a hex digit, so the stored value is the byte 0x01
    // followed by the word garbage.
    ASSERT_TRUE(s.file->put(db::id(StorageTable::resources_v3), bytes("https://example.test/broken"),
                            bytes("\x01garbage")));
    auto run = db::migrate_index_keys_v2(*s.db);
    ASSERT_FALSE(run);
    // The tail of the message is the decoder's own error for the same bytes, so the test does not
    // repeat its wording.
    EXPECT_EQ(run.error().message,
              "Could not deserialize item https://example.test/broken from database. DB is possibly corrupt, could be "
              "due to an update or a lack of migrations. Restore to a previous version, export your data and import "
              "your data again.. " +
                  decode_propvals(bytes("\x01garbage")).error().message);
    EXPECT_EQ(meta_value(s, "index-keys-v2"), std::nullopt);
    EXPECT_EQ(meta_value(s, "index-keys-v2-state"), std::nullopt) << "the failed batch stored no progress";
}

TEST(IndexKeysMigration, UnreadableProgressRecordFailsEveryOpening) {
    // Columns count from 1 and point at the character where reading failed: in the first text the
    // object takes 33 characters and a space follows, so the stray x is at 35. The missing cursor
    // is noticed at the closing brace, column 20, and the repeated done at the closing quote of
    // the second key, column 16.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"done":1,"total":2,"cursor":"a"} x)", "trailing characters at line 1 column 35"},
        {R"({"done":1,"total":2})", "missing field `cursor` at line 1 column 20"},
        {R"({"done":1,"done":1,"total":2,"cursor":"a"})", "duplicate field `done` at line 1 column 16"},
        {R"({"done":"1","total":2,"cursor":"a"})", "invalid type: string \"1\", expected u64 at line 1 column 11"},
        {"not json", "expected ident at line 1 column 2"},
    };
    for (const auto& [stored, reason] : cases) {
        SCOPED_TRACE(stored);
        FileStore s(std::nullopt, false);
        seed(s, 1);
        ASSERT_TRUE(s.file->put(meta, bytes("index-keys-v2-state"), bytes(stored)));
        auto run = db::migrate_index_keys_v2(*s.db);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, "Unreadable index migration state: " + reason);
        // The bad record is left as it was and not treated as a fresh start, so the next opening
        // meets it again and fails the same way.
        EXPECT_EQ(meta_value(s, "index-keys-v2-state"), stored);
        EXPECT_EQ(meta_value(s, "index-keys-v2"), std::nullopt);
    }
}

}  // namespace
}  // namespace velvary::zorbin
