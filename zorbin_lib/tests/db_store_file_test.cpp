// The store file shared by its readers and its one writer: a read answers
// from the last commit while a batch is being written, and the file belongs
// to one process at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "db_support.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;
using db_test::TempDir;

namespace {

constexpr std::uint8_t res = id(StorageTable::resources_v3);
constexpr std::uint8_t meta = id(StorageTable::plugin_meta);

std::shared_ptr<KvFileStore> open_store(const std::filesystem::path& path) {
    auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? opened->store : nullptr;
}

}  // namespace

// While the writer is inside a long batch, past its last write and before
// its commit, reads on other threads answer at once with the last commit.
TEST(StoreFile, ReadersAnswerWhileABatchIsBeingWritten) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("a"), bytes("old")), StorageOp::put(meta, bytes("m"), bytes("1"))}));

    std::vector<StorageOp> batch;
    for (int i = 0; i < 5000; ++i) batch.push_back(StorageOp::put(res, bytes("bulk-" + std::to_string(i)), Bytes(200, 9)));
    batch.push_back(StorageOp::put(res, bytes("a"), bytes("new")));
    batch.push_back(StorageOp::remove(meta, bytes("m")));

    struct Seen {
        bool answered = false;
        std::optional<Bytes> a;
        bool m_there = false;
        std::size_t bulk = 0;
        std::uint64_t count = 0;
    } seen;
    bool hooked = false;
    store->set_before_commit([&] {
        if (hooked) return;
        hooked = true;
        auto read = std::async(std::launch::async, [&] {
            Seen out;
            out.a = store->get(res, bytes("a"));
            out.m_there = store->contains_key(meta, bytes("m")).value_or(false);
            out.bulk = store->scan_prefix(res, bytes("bulk-")).size();
            out.count = store->count_entries(res).value_or(0);
            out.answered = true;
            return out;
        });
        if (read.wait_for(std::chrono::seconds(10)) == std::future_status::ready) seen = read.get();
    });
    ASSERT_TRUE(store->apply(batch));
    store->set_before_commit({});
    ASSERT_TRUE(hooked);
    ASSERT_TRUE(seen.answered) << "a read waited for the batch";
    EXPECT_EQ(seen.a, bytes("old"));
    EXPECT_TRUE(seen.m_there);
    EXPECT_EQ(seen.bulk, 0u);
    EXPECT_EQ(seen.count, 1u);

    // Once committed, every reader sees all of it.
    EXPECT_EQ(store->get(res, bytes("a")), bytes("new"));
    EXPECT_FALSE(store->contains_key(meta, bytes("m")).value());
    EXPECT_EQ(store->scan_prefix(res, bytes("bulk-")).size(), 5000u);
    EXPECT_EQ(store->count_entries(res).value(), 5001u);
}

// Many threads reading at once, beside a writer, each see whole batches only.
TEST(StoreFile, ConcurrentReadersSeeWholeBatches) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("x"), bytes("0")), StorageOp::put(res, bytes("y"), bytes("0"))}));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                auto both = store->scan_table(res);
                if (both.size() != 2 || !both[0] || !both[1] || both[0]->second != both[1]->second) ++torn;
                ++reads;
            }
        });
    }
    for (int i = 1; i <= 200; ++i) {
        const std::string v = std::to_string(i);
        ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("x"), bytes(v)), StorageOp::put(res, bytes("y"), bytes(v))}));
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads < 200 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 200);
}

// A read view keeps its thread's reads on one commit while other threads
// write and read the newest; the writer never waits for it, and once it goes
// the thread reads the newest too.
TEST(StoreFile, AReadViewSeesOneCommitWhileWritesLand) {
    TempDir dir;
    auto store = open_store(dir.file("s.db"));
    ASSERT_TRUE(store);
    TempDir other_dir;
    auto other = open_store(other_dir.file("o.db"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(store->apply({StorageOp::put(res, bytes("a"), bytes("1")), StorageOp::put(meta, bytes("m"), bytes("1"))}));
    ASSERT_TRUE(other->apply({StorageOp::put(res, bytes("a"), bytes("1"))}));

    auto write_elsewhere = [](KvFileStore& into, std::vector<StorageOp> ops) {
        auto done = std::async(std::launch::async, [&into, ops = std::move(ops)] { return into.apply(ops).has_value(); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    };
    {
        auto view = store->read_view();
        ASSERT_TRUE(view);
        // One view of a store a thread: a second one there would be the same.
        EXPECT_FALSE(store->read_view());
        EXPECT_EQ(store->get(res, bytes("a")), bytes("1"));

        ASSERT_TRUE(write_elsewhere(*store, {StorageOp::put(res, bytes("a"), bytes("2")), StorageOp::put(res, bytes("b"), bytes("2")),
                                             StorageOp::remove(meta, bytes("m"))}))
            << "the write waited for the view";
        ASSERT_TRUE(write_elsewhere(*other, {StorageOp::put(res, bytes("a"), bytes("2"))}));

        // Every kind of read through the view answers from the commit it began on.
        EXPECT_EQ(store->get(res, bytes("a")), bytes("1"));
        EXPECT_EQ(store->read(res, bytes("b")).value(), std::nullopt);
        EXPECT_TRUE(store->contains_key(meta, bytes("m")).value());
        EXPECT_EQ(store->scan_table(res).size(), 1u);
        // Another store, and other threads, read the newest.
        EXPECT_EQ(other->get(res, bytes("a")), bytes("2"));
        auto elsewhere = std::async(std::launch::async, [&] { return store->get(res, bytes("a")); });
        ASSERT_EQ(elsewhere.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(elsewhere.get(), bytes("2"));
    }
    EXPECT_EQ(store->get(res, bytes("a")), bytes("2"));
    EXPECT_EQ(store->get(res, bytes("b")), bytes("2"));
    EXPECT_FALSE(store->contains_key(meta, bytes("m")).value());
    // The view's connection goes back to the others in good order.
    auto again = store->read_view();
    ASSERT_TRUE(again);
    EXPECT_EQ(store->get(res, bytes("b")), bytes("2"));
}

// Openings of one store within one process share its lock (a store dropped
// and opened again while an old handle lives, as the initialisation does).
TEST(StoreFile, OpeningsInOneProcessShareTheLock) {
    TempDir dir;
    const auto path = dir.file("s.db");
    auto first = open_store(path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->put(res, bytes("kept"), bytes("1")));
    auto second = open_store(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get(res, bytes("kept")), bytes("1"));
    first.reset();
    ASSERT_TRUE(second->put(res, bytes("more"), bytes("2")));
    second.reset();
    auto again = open_store(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(res, bytes("more")), bytes("2"));
}

// Another process holds the store: opening fails as already open while it
// lives and writes, and succeeds with its data once it has gone.
TEST(StoreFile, AStoreHeldByAnotherProcessIsAlreadyOpen) {
    TempDir dir;
    const auto path = dir.file("s.db");
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
        if (!opened) ::_exit(2);
        if (!opened->store->put(res, bytes("from-holder"), bytes("1")) || !opened->store->flush()) ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        // Holds the store until the parent closes its end.
        (void)::read(release[0], &byte, 1);
        if (!opened->store->put(res, bytes("last"), bytes("2")) || !opened->store->flush()) ::_exit(5);
        opened->store.reset();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder could not open the store";
    ::close(ready[0]);

    auto refused = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Could not open the store file at " + path.string() + ": Database already open. Cannot acquire lock.");

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto store = open_store(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get(res, bytes("from-holder")), bytes("1"));
    EXPECT_EQ(store->get(res, bytes("last")), bytes("2"));
}

// A holder killed outright leaves no lock behind: the system drops it with the process.
TEST(StoreFile, AKilledHolderLeavesTheStoreFree) {
    TempDir dir;
    const auto path = dir.file("s.db");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
        if (!opened) ::_exit(2);
        if (!opened->store->put(res, bytes("k"), bytes("v")) || !opened->store->flush()) ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(KvFileStore::new_file(path, CompactionOptions{.enabled = false}));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto store = open_store(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get(res, bytes("k")), bytes("v"));
}
