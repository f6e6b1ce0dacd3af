/*
 * Checks the key-value store on real SQLite files in temporary folders. Writes go in as batches of
 * operations, flush makes them durable, and the tests read the result back through the store or
 * through a second, plain SQLite connection that bypasses it. The opening, ordering and counting
 * rules come first to last in small stores, while flush failures and two concurrent flushes are
 * forced through the store's file handle and its flush hook. The last test forks a process that
 * writes until it is killed and then inspects the file it left. Compaction is switched off
 * throughout.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db_support.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;
using db_test::TempDir;

namespace {

// Two tables are enough for the batches that cross tables and for showing that a change to one
// leaves the other's count alone.
constexpr std::uint8_t meta = id(StorageTable::plugin_meta);
constexpr std::uint8_t res = id(StorageTable::resources_v3);

CompactionOptions no_compaction() { return CompactionOptions{.enabled = false}; }

// A failed open is recorded as a test failure and gives a null pointer, so a test that wants to
// stop there has to assert on the result.
std::shared_ptr<KvFileStore> open_store(const std::filesystem::path& path) {
    auto opened = KvFileStore::new_file(path, no_compaction());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? opened->store : nullptr;
}

// The file read with SQLite directly, past our own layer.
std::set<std::string> tables_in(const std::filesystem::path& path) {
    // Opened read-only, so looking at a file that a store still holds open cannot change it.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
    std::set<std::string> names;
    while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
}

// Changes the file behind the store's back. The error text is allocated by SQLite and has to be
// released with sqlite3_free, which accepts null when there was none.
void run_sql(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A failed item is reported and left out, so the comparison that follows sees a shorter list as
// well.
std::vector<Bytes> keys_of(const std::vector<Result<KeyValue>>& items) {
    std::vector<Bytes> out;
    for (const auto& item : items) {
        EXPECT_TRUE(item);
        if (item) out.push_back(item->first);
    }
    return out;
}

}  // namespace

TEST(KvFileStore, ANewFileHoldsExactlyEveryTableEmpty) {
    TempDir dir;
    auto path = dir.file("store.db");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    std::set<std::string> expected(table_names.begin(), table_names.end());
    expected.insert("entry_counts");  // the backend's own record of each table's size
    EXPECT_EQ(tables_in(path), expected);
    // A count that fails turns into 99 and so cannot pass for an empty table; int(t) prints the id
    // as a number rather than as a character.
    for (std::uint8_t t = 0; t < table_count; ++t) EXPECT_EQ(store->count_entries(t).value_or(99), 0u) << int(t);
    EXPECT_FALSE(store->dirty());
}

TEST(KvFileStore, ReopeningKeepsEveryEntry) {
    TempDir dir;
    auto path = dir.file("store.db");
    {
        // The store lives only in this block, so the file is closed before it is opened a second
        // time.
        auto store = open_store(path);
        ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("a"), bytes("1")), StorageOp::put(meta, bytes("m"), {})}));
        ASSERT_TRUE(store->flush());
    }
    auto store = open_store(path);
    EXPECT_EQ(store->get(res, bytes("a")), bytes("1"));
    // Compared with an empty value rather than tested for absence: an entry that was lost would
    // give no value at all and fail here.
    EXPECT_EQ(store->get(meta, bytes("m")), Bytes{});
    EXPECT_EQ(store->count_entries(res).value(), 1u);
}

TEST(KvFileStore, OpeningDropsOldTablesAndAddsMissingOnes) {
    TempDir dir;
    auto path = dir.file("old.db");
    // A file with one current table, two that are no longer in table_names, and no entry_counts.
    // The entry x'61', x'62' is "a" with the value "b"; it must survive the opening and be counted
    // as 1, although nothing recorded that count.
    run_sql(path,
            "CREATE TABLE \"resources_v3\" (k BLOB NOT NULL PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;"
            "INSERT INTO \"resources_v3\" VALUES (x'61', x'62');"
            "CREATE TABLE \"members_index_v3\" (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;"
            "INSERT INTO \"members_index_v3\" VALUES (x'01', x'02');"
            "CREATE TABLE \"search_doc_tokens_v1\" (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    std::set<std::string> expected(table_names.begin(), table_names.end());
    expected.insert("entry_counts");
    EXPECT_EQ(tables_in(path), expected);
    EXPECT_EQ(store->get(res, bytes("a")), bytes("b"));
    EXPECT_EQ(store->count_entries(res).value(), 1u);
}

TEST(KvFileStore, AFileThatIsNoStoreFailsToOpen) {
    TempDir dir;
    auto path = dir.file("garbage.db");
    {
        // 4096 bytes of 'x' lack the header SQLite expects at the start of a database, so the file
        // exists but cannot be read as one.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string junk(4096, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    auto opened = KvFileStore::new_file(path, no_compaction());
    ASSERT_FALSE(opened);
    // It was there: it could not be opened, nothing was to be made.
    EXPECT_EQ(opened.error().message.rfind("Could not open the store file at " + path.string() + ": ", 0), 0u)
        << opened.error().message;
    EXPECT_EQ(opened.error().error_type, ZorbinErrorType::OtherError);
}

// SQLite takes a file's full path only up to its own limit, far below the
// system's: a longer one is refused with that limit named, before the lock
// file or an empty store is made.
TEST(KvFileStore, APathTooLongForTheDatabaseIsNamedAndLeavesNothing) {
    TempDir dir;
    // The limit applies to the resolved path, so links in the temporary folder's name are resolved
    // before any length is measured.
    const std::filesystem::path base = std::filesystem::canonical(dir.path());
    // SQLite keeps 8 bytes of its longest path free for the "-journal" suffix of its rollback
    // journal. With an mxPathname of 512, the longest store path would be 504 bytes.
    const std::size_t limit = static_cast<std::size_t>(sqlite3_vfs_find(nullptr)->mxPathname) - 8;
    // A file path of exactly `length` bytes under base, its folders made.
    const auto path_of = [&](std::size_t length, char letter) {
        // Each folder adds 101 bytes, a slash and 100 letters, until at most 101 bytes are left
        // for a slash and the file name. With a base of 20 bytes and a length of 504, four folders
        // bring the path to 424, and a name of 79 letters completes it. No single name exceeds 100
        // bytes, so only the total length is put to the test.
        std::filesystem::path path = base;
        while (length - path.string().size() > 101) path /= std::string(100, letter);
        std::filesystem::create_directories(path);
        return path / std::string(length - path.string().size() - 1, letter);
    };
    // The last length that opens, the first that does not, and one far beyond it.
    const struct {
        std::size_t length;
        bool opens;
    } cases[] = {{limit, true}, {limit + 1, false}, {limit + 300, false}};
    // A letter of its own gives each case its own folders, so the check for an empty folder does
    // not meet files of the case before.
    char letter = 'a';
    for (const auto& c : cases) {
        const auto path = path_of(c.length, letter++);
        ASSERT_EQ(path.string().size(), c.length);
        SCOPED_TRACE(c.length);
        auto opened = KvFileStore::new_file(path, no_compaction());
        EXPECT_EQ(opened.has_value(), c.opens) << (opened ? "" : opened.error().message);
        if (opened) {
            EXPECT_TRUE(opened->store->put(res, bytes("a"), bytes("1")));
            EXPECT_TRUE(opened->store->flush());
            continue;
        }
        EXPECT_EQ(opened.error().message,
                  fmt::format("The store file's path is too long: {} is {} bytes, and the database opens paths of "
                              "at most {} bytes",
                              path.string(), c.length, limit));
        // SQLite itself takes it no better.
        sqlite3* raw = nullptr;
        EXPECT_NE(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        // SQLite may hand out a handle even when opening fails, and that handle still has to be
        // closed.
        sqlite3_close(raw);
        // Neither a lock file nor a database may be left in the folder that was made for the
        // refused path.
        EXPECT_TRUE(std::filesystem::is_empty(path.parent_path())) << path.parent_path();
    }
    // Relative to the working directory, the full path is what counts.
    const auto relative = std::filesystem::relative(path_of(limit + 1, 'r'), std::filesystem::current_path());
    auto refused = KvFileStore::new_file(relative, no_compaction());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("at most " + std::to_string(limit) + " bytes"), std::string::npos)
        << refused.error().message;
}

TEST(KvFileStore, EmptyKeysAndValuesStayEmptyNotNull) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    // SQLite stores a blob bound from a null pointer as NULL, and an empty vector may hand out
    // just such a pointer. Key and value must both arrive as blobs of length zero.
    ASSERT_TRUE(store->put(meta, {}, {}));
    auto value = store->read(meta, {});
    // The first test is for a read that succeeded, the second for an entry that was found; an
    // absent key would pass the first alone.
    ASSERT_TRUE(value && *value);
    EXPECT_TRUE((*value)->empty());
    EXPECT_TRUE(store->contains_key(meta, {}).value());
}

TEST(KvFileStore, BatchesApplyInOrderAndAllOrNothing) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    // The order inside a batch decides: put then remove leaves nothing, remove then put leaves the
    // value.
    ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("k"), bytes("v")), StorageOp::remove(res, bytes("k"))}));
    EXPECT_FALSE(store->get(res, bytes("k")));
    ASSERT_TRUE(store->apply({StorageOp::remove(res, bytes("j")), StorageOp::put(res, bytes("j"), bytes("w"))}));
    EXPECT_EQ(store->get(res, bytes("j")), bytes("w"));

    // A table that does not exist fails the third step; nothing of the batch is stored.
    auto failed = store->apply({StorageOp::put(res, bytes("x"), bytes("1")), StorageOp::put(meta, bytes("y"), bytes("2")),
                                StorageOp::put(99, bytes("z"), bytes("3")), StorageOp::put(res, bytes("w"), bytes("4"))});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not open table 99: no such table");
    EXPECT_FALSE(store->get(res, bytes("x")));
    EXPECT_FALSE(store->get(meta, bytes("y")));
    EXPECT_FALSE(store->get(res, bytes("w")));
}

TEST(KvFileStore, FlushCommitsTheSentinelOnlyWhenSomethingWaits) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    // An empty batch leaves nothing to sync, so the store must not become dirty.
    ASSERT_TRUE(store->apply({}));
    EXPECT_FALSE(store->dirty());
    ASSERT_TRUE(store->put(res, bytes("a"), bytes("1")));
    EXPECT_TRUE(store->dirty());
    ASSERT_TRUE(store->flush());
    EXPECT_FALSE(store->dirty());
    // Nothing waits any more, and a flush must still answer success.
    ASSERT_TRUE(store->flush());
    // The flush commits an entry with a fixed key and an empty value into drive_mapping, so that
    // table shows from outside that a flush took place.
    auto sentinel = store->scan_table(id(StorageTable::drive_mapping));
    ASSERT_EQ(sentinel.size(), 1u);
    EXPECT_EQ(sentinel[0]->first, bytes("__flush_sentinel__"));
    EXPECT_TRUE(sentinel[0]->second.empty());
}

// A flush that fails before its commit (here the writer is already inside a
// transaction, so neither the durable mode nor a new one can be taken) has
// put nothing on disk: the next flush must try again, not answer success with
// nothing synced because no write came in between.
TEST(KvFileStore, AFlushThatFailsBeforeItsCommitIsTriedAgain) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    const std::uint8_t drives = id(StorageTable::drive_mapping);
    ASSERT_TRUE(store->put(res, bytes("a"), bytes("1")));
    {
        // Leaves the writer connection inside an open transaction. SQLite refuses a BEGIN within
        // another, which makes the flush fail at its first step. The lock is released before the
        // flush is called.
        std::lock_guard lock(store->file()->mutex());
        ASSERT_TRUE(store->file()->control(Control::begin));
    }
    auto failed = store->flush();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Could not begin the flush's write transaction: "))
        << failed.error().message;
    // The failure must leave the flag set; were it cleared, the later flush would find nothing to
    // do.
    EXPECT_TRUE(store->dirty());
    {
        std::lock_guard lock(store->file()->mutex());
        // Ends only the transaction opened above; the put was committed before it and stays.
        ASSERT_TRUE(store->file()->control(Control::rollback));
    }
    EXPECT_TRUE(store->scan_table(drives).empty());

    // No write came in between, so the flag kept from the failed attempt is the only thing that
    // makes this flush do its work.
    ASSERT_TRUE(store->flush());
    EXPECT_FALSE(store->dirty());
    auto sentinel = store->scan_table(drives);
    ASSERT_EQ(sentinel.size(), 1u);
    EXPECT_EQ(sentinel[0]->first, bytes("__flush_sentinel__"));
}

// The flush a save waits for must not answer while the background flush,
// which took the flag first, is still syncing that save: it waits for it.
TEST(KvFileStore, AFlushWhileAnotherSyncsAnswersOnlyAfterThatSync) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    ASSERT_TRUE(store->put(res, bytes("a"), bytes("1")));

    // The hook and the test share three flags under this mutex: syncing says the first flush is in
    // the hook, sync_done that it is about to leave it, and second_answered that the other flush
    // has returned.
    std::mutex mutex;
    std::condition_variable changed;
    bool syncing = false, sync_done = false, second_answered = false;
    store->set_during_flush([&] {
        std::unique_lock lock(mutex);
        syncing = true;
        changed.notify_all();
        // Gives a second flush every chance to answer while this one has not
        // committed yet; one that waits for it cannot answer in here.
        changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return second_answered; });
        sync_done = true;
    });
    // Declared after the mutex, the condition and the flags, so if the assertion below returns
    // early, the thread is joined before they are destroyed.
    std::jthread first([&] { EXPECT_TRUE(store->flush()); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return syncing; }));
    }
    // Called without holding the mutex: the hook needs it back to finish its wait, and with it
    // held here both flushes would wait for each other.
    auto second = store->flush();
    bool synced_first;
    {
        std::lock_guard lock(mutex);
        // Read before the hook is told of the answer. A second flush that returned too early finds
        // sync_done still false, since the hook is then in its 500 ms wait; one that waited for
        // the first finds it true.
        synced_first = sync_done;
        second_answered = true;
        changed.notify_all();
    }
    first.join();
    // The hook refers to locals that are destroyed before the store, so it is taken out first.
    store->set_during_flush({});
    EXPECT_TRUE(second) << second.error().message;
    EXPECT_TRUE(synced_first) << "the second flush answered while the first was still syncing";
    EXPECT_FALSE(store->dirty());
}

TEST(KvFileStore, AGatheringBatchIsSeenByGetOnly) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    ASSERT_TRUE(store->put(res, bytes("old"), bytes("1")));
    ASSERT_TRUE(store->put(res, bytes("gone"), bytes("2")));
    ASSERT_TRUE(store->commit_batch());  // none gathering: nothing happens
    ASSERT_TRUE(store->flush());

    store->begin_batch();
    store->begin_batch();  // does not nest
    ASSERT_TRUE(store->put(res, bytes("new"), bytes("3")));
    ASSERT_TRUE(store->remove(res, bytes("gone")));
    // Gathered writes are not committed yet and so leave nothing to flush.
    EXPECT_FALSE(store->dirty());
    EXPECT_FALSE(store->get(res, bytes("gone")));
    // Only get looks into the gathering batch. contains_key, the scans and the counts answer from
    // the committed table, where "gone" is still present and "new" is not.
    EXPECT_TRUE(store->contains_key(res, bytes("gone")).value());
    EXPECT_EQ(store->get(res, bytes("new")), bytes("3"));
    EXPECT_EQ(keys_of(store->scan_table(res)), (std::vector<Bytes>{bytes("gone"), bytes("old")}));

    // Clearing the committed table keeps the gathered puts for the commit.
    ASSERT_TRUE(store->clear_table(res));
    EXPECT_EQ(store->count_entries(res).value(), 0u);
    // The table is empty by now, so the gathered removal of "gone" finds nothing to delete and the
    // gathered put of "new" leaves the only entry.
    ASSERT_TRUE(store->commit_batch());
    EXPECT_TRUE(store->dirty());
    EXPECT_EQ(keys_of(store->scan_table(res)), (std::vector<Bytes>{bytes("new")}));
    EXPECT_FALSE(store->contains_key(res, bytes("gone")).value());
}

TEST(KvFileStore, ScansFollowTheByteOrderOfKeys) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    // Listed in the expected order: bytes compare as unsigned, so 0x80 comes after 0x63, and a key
    // comes before every longer key that begins with it. The empty key is first of all.
    std::vector<Bytes> keys = {{}, {0x61}, {0x61, 0x62}, {0x61, 0x62, 0xFF}, {0x61, 0x62, 0xFF, 0x00},
                               {0x61, 0x62, 0xFF, 0xFF}, {0x61, 0x63}, {0x80}, {0xFF}, {0xFF, 0x01}};
    std::vector<StorageOp> ops;
    // Written back to front, so an order taken from insertion would show up as wrong.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) ops.push_back(StorageOp::put(res, *it, *it));
    ASSERT_TRUE(store->apply(ops));

    EXPECT_EQ(keys_of(store->scan_table(res)), keys);
    EXPECT_EQ(keys_of(store->scan_prefix(res, {})), keys);
    // A prefix ending in 0xFF cannot be bounded by raising its last byte; the bound has to carry
    // over to 61 63, and 61 63 itself must stay out.
    EXPECT_EQ(keys_of(store->scan_prefix(res, {0x61, 0x62, 0xFF})),
              (std::vector<Bytes>{{0x61, 0x62, 0xFF}, {0x61, 0x62, 0xFF, 0x00}, {0x61, 0x62, 0xFF, 0xFF}}));
    // For a prefix of nothing but 0xFF no such upper bound exists, so the scan has to run to the
    // end of the table.
    EXPECT_EQ(keys_of(store->scan_prefix(res, {0xFF})), (std::vector<Bytes>{{0xFF}, {0xFF, 0x01}}));

    // The start is included and the end is not: from 61 up to 61 63 there are five keys, and 61 63
    // is not among them.
    auto forward = keys_of(store->scan_range(res, {0x61}, {0x61, 0x63}, false));
    auto backward = keys_of(store->scan_range(res, {0x61}, {0x61, 0x63}, true));
    EXPECT_EQ(forward.size(), 5u);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_TRUE(store->scan_range(res, {0x61}, {0x61}, false).empty());
    // A start beyond the end is an empty range, not an error.
    EXPECT_TRUE(store->scan_range(res, {0x62}, {0x61}, false).empty());

    auto two = store->read_range(res, {0x61}, {0xFF}, 2);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].first, (Bytes{0x61}));
    EXPECT_EQ((*two)[1].first, (Bytes{0x61, 0x62}));
    // A limit of 0 means no entries, not an unlimited read.
    EXPECT_TRUE(store->read_range(res, {0x61}, {0xFF}, 0)->empty());

    auto first = store->first_entry(res);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->first.empty());
    // An empty table is a successful answer that holds no entry.
    EXPECT_FALSE(*store->first_entry(meta));
    EXPECT_EQ(store->count_entries(res).value(), keys.size());
}

// The counts are kept by the writes, not by walking the tables: new keys
// add, replaced keys and removals of absent keys do not, removals take
// away, a clear empties; a file without counts is counted once at opening.
TEST(KvFileStore, EntryCountsFollowEveryKindOfWrite) {
    TempDir dir;
    auto path = dir.file("s.db");
    {
        auto store = open_store(path);
        // Step by step the count of res goes 1, 2, 2, 2: the second put of "a" replaces and the
        // removal of "none" finds nothing. The last put counts for meta only.
        ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("a"), bytes("1")), StorageOp::put(res, bytes("b"), bytes("2")),
                                  StorageOp::put(res, bytes("a"), bytes("3")), StorageOp::remove(res, bytes("none")),
                                  StorageOp::put(meta, bytes("m"), bytes("x"))}));
        EXPECT_EQ(store->count_entries(res).value(), 2u);
        // From 2 the count goes to 1, 2, 3 and back to 2; an entry with an empty value counts like
        // any other.
        ASSERT_TRUE(store->apply({StorageOp::remove(res, bytes("b")), StorageOp::put(res, bytes("c"), {}),
                                  StorageOp::put(res, bytes("d"), bytes("4")), StorageOp::remove(res, bytes("d"))}));
        EXPECT_EQ(store->count_entries(res).value(), 2u);

        // A failed batch changes no count.
        ASSERT_FALSE(store->apply({StorageOp::put(res, bytes("e"), bytes("5")), StorageOp::put(99, bytes("z"), {})}));
        EXPECT_EQ(store->count_entries(res).value(), 2u);

        // While a batch gathers, the count is the committed one.
        store->begin_batch();
        ASSERT_TRUE(store->put(res, bytes("f"), bytes("6")));
        EXPECT_EQ(store->count_entries(res).value(), 2u);
        ASSERT_TRUE(store->commit_batch());
        EXPECT_EQ(store->count_entries(res).value(), 3u);

        ASSERT_TRUE(store->flush());
        EXPECT_EQ(store->count_entries(id(StorageTable::drive_mapping)).value(), 1u);
        ASSERT_TRUE(store->put(res, bytes("g"), bytes("7")));
        ASSERT_TRUE(store->flush());
        // The second flush writes the same sentinel key again, which replaces the entry and does
        // not add one.
        EXPECT_EQ(store->count_entries(id(StorageTable::drive_mapping)).value(), 1u);

        ASSERT_TRUE(store->clear_table(meta));
        EXPECT_EQ(store->count_entries(meta).value(), 0u);
        // a, c, f and g are left; clearing meta took nothing from this table's count.
        EXPECT_EQ(store->count_entries(res).value(), 4u);
    }
    // Reopened, the counts are as they were; without any (a file from
    // before they were kept) they are counted again.
    EXPECT_EQ(open_store(path)->count_entries(res).value(), 4u);
    // Key x'7a' is "z", put in without the store's knowledge while the counts are dropped. Only a
    // fresh count at opening can give 4 + 1 = 5, and removing "z" then brings it back to 4.
    run_sql(path, "DROP TABLE \"entry_counts\"; INSERT INTO \"resources_v3\" VALUES (x'7a', x'00');");
    auto store = open_store(path);
    EXPECT_EQ(store->count_entries(res).value(), 5u);
    ASSERT_TRUE(store->remove(res, bytes("z")));
    EXPECT_EQ(store->count_entries(res).value(), 4u);
}

TEST(KvFileStore, AMissingTableIsTheErrorOfTheOperation) {
    TempDir dir;
    auto path = dir.file("s.db");
    auto store = open_store(path);
    // Dropped through a second connection while the store is open, so the loss first shows in the
    // operations that follow.
    run_sql(path, "DROP TABLE \"blobs\"");
    std::uint8_t blobs = id(StorageTable::blobs);
    auto read = store->read(blobs, bytes("k"));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("no such table: blobs"), std::string::npos) << read.error().message;
    auto scan = store->scan_table(blobs);
    // A scan reports its failure as a single failed item in the list; an empty list would read as
    // an empty table.
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_FALSE(scan[0]);
    EXPECT_FALSE(store->count_entries(blobs));
    EXPECT_FALSE(store->put(blobs, bytes("k"), bytes("v")));
    // get has no way to return an error, so a failed read looks like an absent key; read is the
    // one that tells them apart.
    EXPECT_FALSE(store->get(blobs, bytes("k")));
}

// A writer killed with SIGKILL after a durable commit: the reopened file
// holds every entry committed before the flush, and reads as a whole.
TEST(KvFileStore, AWriterKilledAfterADurableCommitLosesNothing) {
    TempDir dir;
    auto path = dir.file("crash.db");
    int ready[2];
    // The child sends one byte through this pipe once its flush has succeeded, so the parent never
    // kills it before the durable part is on disk.
    ASSERT_EQ(::pipe(ready), 0);
    constexpr int durable_batches = 200;
    // The store is opened in the child, after the fork, because a SQLite connection must not be
    // carried across one.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
        if (!opened) ::_exit(2);
        auto& store = *opened->store;
        // Counted from the start, so the writes below keep both counts.
        if (!store.count_entries(res) || !store.count_entries(meta)) ::_exit(6);
        // 200 batches fit into one byte, so each is filled with a value of its own and an entry
        // stored under the wrong key would be noticed.
        for (int i = 0; i < durable_batches; ++i) {
            std::string key = "durable-" + std::to_string(i);
            if (!store.apply({StorageOp::put(res, bytes(key), Bytes(300, std::uint8_t(i))),
                              StorageOp::put(meta, bytes(key), bytes("m"))}))
                ::_exit(3);
        }
        // All durable entries have to be flushed before the byte is sent; the parent's checks rest
        // on this order.
        if (!store.flush()) ::_exit(4);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        // Keep writing until killed, so the kill lands in the middle of work.
        for (int i = 0;; ++i) {
            std::string key = "later-" + std::to_string(i);
            (void)store.apply({StorageOp::put(res, bytes(key), Bytes(4000, 7))});
            // Flushes at 0, 16, 32 and so on, so the kill may land in a plain write as well as in
            // a flush.
            if (i % 16 == 0) (void)store.flush();
        }
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child dies early the read returns 0
    // instead of waiting for ever.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer died before its durable commit";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waits until the child is really gone, and its file locks with it, before the file is opened
    // again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An end by signal shows that the child was still writing, and had not left through one of its
    // own exit codes.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = open_store(path);
    ASSERT_TRUE(store);
    for (int i = 0; i < durable_batches; ++i) {
        std::string key = "durable-" + std::to_string(i);
        ASSERT_EQ(store->get(res, bytes(key)), Bytes(300, std::uint8_t(i))) << key;
        ASSERT_EQ(store->get(meta, bytes(key)), bytes("m")) << key;
    }
    // Whatever came after the flush is whole or absent, never torn.
    std::uint64_t later = 0;
    for (const auto& item : store->scan_prefix(res, bytes("later-"))) {
        ASSERT_TRUE(item);
        EXPECT_EQ(item->second, Bytes(4000, 7));
        ++later;
    }
    // The kept counts came back with the entries they count.
    EXPECT_EQ(store->count_entries(res).value(), durable_batches + later);
    // The later writes go to res alone, so this count stays at 200.
    EXPECT_EQ(store->count_entries(meta).value(), std::uint64_t(durable_batches));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    // SQLite answers this check with a single row "ok" when the file's structure is sound, and
    // otherwise with rows that describe the damage.
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
}
