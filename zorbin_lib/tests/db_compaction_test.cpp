/*
 * Checks store compaction from the bare decision up to real files. The decision is tested on
 * made-up measurements and needs no file, while the other store tests go through
 * KvFileStore::new_file, which measures and compacts as part of opening and reports the outcome
 * beside the store. A test that needs an existing file therefore writes it, lets the store close
 * and opens it again. Captured log lines tell which steps an opening took, and the record of a
 * compaction is followed through its JSON text into the database.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "db_support.hpp"
#include "velvary/zorbin/db/compaction.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;
using db_test::TempDir;

namespace {

constexpr std::uint64_t MiB = 1048576;
using K = CompactionOutcome::Kind;

// Works back from the reclaimable bytes to the allocated pages: 100 MiB with 10 MiB reclaimable
// leaves 90 MiB, or 23040 pages of 4096 bytes. reclaimable must not exceed disk_bytes, as the
// unsigned subtraction would wrap, and should be a multiple of the page size, as the division
// rounds down.
StoreMeasurement measurement(std::uint64_t disk_bytes, std::uint64_t reclaimable) {
    StoreMeasurement m;
    m.file_bytes = m.disk_bytes = disk_bytes;
    m.page_size = 4096;
    m.allocated_pages = (disk_bytes - reclaimable) / 4096;
    return m;
}

// Swaps the log sink for as long as the object lives and keeps only the compaction lines. The sink
// holds this object's address, so the object has to stay where it was built. The destructor
// restores the old sink even when a failing ASSERT leaves the test early.
struct LogCapture {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    LogSink old;
    LogCapture() {
        old = set_log_sink([this](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
            if (target == "zorbin_lib::db::compaction") lines.emplace_back(level, std::string(line));
        });
    }
    ~LogCapture() { set_log_sink(old); }
};

std::uint64_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

}  // namespace

TEST(StoreCompaction, TheDecision) {
    CompactionOptions options;
    struct Case {
        const char* what;
        std::uint64_t disk;
        std::uint64_t reclaimable;
        K decision;
        bool hint;
    };
    // Both limits are inclusive: 268435456 bytes is the floor itself, and 90 of 300 MiB is exactly
    // 30%, and both compact, while 87 of 300 is 29% and does not. Under the floor the decision is
    // BelowFloor however much is reclaimable; only the hint differs, set at 64 MiB and not at 63.
    const Case cases[] = {
        {"100 MiB, little reclaimable", 100 * MiB, 10 * MiB, K::BelowFloor, false},
        {"100 MiB, 64 MiB and 64% reclaimable", 100 * MiB, 64 * MiB, K::BelowFloor, true},
        {"100 MiB, under 64 MiB reclaimable", 100 * MiB, 63 * MiB, K::BelowFloor, false},
        {"exactly the floor is not below it", 268435456, 100 * MiB, K::Compacted, false},
        {"300 MiB, exactly 30% reclaimable", 300 * MiB, 90 * MiB, K::Compacted, false},
        {"300 MiB, 87 MiB reclaimable", 300 * MiB, 87 * MiB, K::NotEnoughReclaimable, false},
        {"empty", 0, 0, K::BelowFloor, false},
    };
    for (const auto& c : cases) {
        auto plan = plan_compaction(measurement(c.disk, c.reclaimable), options);
        EXPECT_EQ(plan.decision, c.decision) << c.what;
        EXPECT_EQ(plan.floor_hint, c.hint) << c.what;
    }
    // 2^40 pages of 2^40 bytes make 2^80, which does not fit in 64 bits. The product has to stop
    // at the maximum: wrapped, it would be 0 and all 10 bytes would look reclaimable.
    StoreMeasurement overflow;
    overflow.disk_bytes = 10;
    overflow.page_size = 1ull << 40;
    overflow.allocated_pages = 1ull << 40;
    EXPECT_EQ(overflow.live_bytes(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(overflow.reclaimable_bytes(), 0u);
}

TEST(StoreCompaction, RecordJsonIsOneCompactLine) {
    // Filled by position, in the order in which the keys appear in the text below, so a field
    // added or moved in the struct shifts these values.
    CompactionRecord record{1700000000123, 400, 100, 400, 100, 300, 12, true};
    EXPECT_EQ(write_compaction_record_json(record),
              "{\"compacted_at_ms\":1700000000123,\"bytes_before\":400,\"bytes_after\":100,\"disk_bytes_before\":400,"
              "\"disk_bytes_after\":100,\"free_bytes_before\":300,\"duration_ms\":12,\"did_compact\":true}");
}

TEST(StoreCompaction, DurationsInTheirShortForm) {
    using namespace std::chrono;
    // The unit is the largest one that gives at least 1, and trailing zeros are dropped: 12250000
    // ns becomes 12.25ms, and 2 s has no decimals.
    EXPECT_EQ(format_duration(nanoseconds(30)), "30ns");
    EXPECT_EQ(format_duration(microseconds(850)), "850µs");
    EXPECT_EQ(format_duration(nanoseconds(12250000)), "12.25ms");
    EXPECT_EQ(format_duration(milliseconds(1500)), "1.5s");
    EXPECT_EQ(format_duration(seconds(2)), "2s");
}

TEST(StoreCompaction, ShrinksAFileWithDeletedRowsAndKeepsEveryEntry) {
    TempDir dir;
    auto path = dir.file("store.db");
    constexpr std::uint8_t res = id(StorageTable::resources_v3);
    {
        // Compaction is off while the file is built, and the block closes the store so that the
        // path can be opened again below.
        auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened);
        auto& store = *opened->store;
        std::vector<StorageOp> ops;
        // 2000 rows of 1500 bytes, about 3 MB. The fill byte is i modulo 256, so row 300 is filled
        // with 44, and the check after compaction repeats the same expression.
        for (int i = 0; i < 2000; ++i)
            ops.push_back(StorageOp::put(res, bytes("k" + std::to_string(i)), Bytes(1500, std::uint8_t(i))));
        ASSERT_TRUE(store.apply(ops));
        // Without this the second batch would put all the rows again. The removal then spares each
        // tenth row, which leaves 200.
        ops.clear();
        for (int i = 0; i < 2000; ++i)
            if (i % 10 != 0) ops.push_back(StorageOp::remove(res, bytes("k" + std::to_string(i))));
        ASSERT_TRUE(store.apply(ops));
        ASSERT_TRUE(store.flush());
    }
    // Measured between closing and reopening, because the reopening is what shrinks the file.
    std::uint64_t before = size_of(path);
    LogCapture logs;
    // The floor is lifted because a file of a few megabytes lies far below the default one. The
    // share that must be reclaimable stays at its default. The fixed clock makes the record's time
    // predictable.
    auto opened = KvFileStore::new_file(path, CompactionOptions{.min_file_bytes = 0}, [] { return 42u; });
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->compaction.kind, K::Compacted) << opened->compaction.error;
    const CompactionRecord& record = *opened->compaction.record;
    EXPECT_TRUE(record.did_compact);
    EXPECT_EQ(record.compacted_at_ms, 42u);
    EXPECT_EQ(record.bytes_before, before);
    EXPECT_EQ(record.bytes_after, size_of(path));
    EXPECT_LT(record.bytes_after * 2, before);
    EXPECT_GT(record.free_bytes_before, before / 2);

    auto& store = *opened->store;
    EXPECT_EQ(store.count_entries(res).value(), 200u);
    for (int i = 0; i < 2000; i += 10)
        ASSERT_EQ(store.get(res, bytes("k" + std::to_string(i))), Bytes(1500, std::uint8_t(i))) << i;

    bool said_compacted = false;
    for (const auto& [level, line] : logs.lines) {
        // rfind with position 0 tests only the start of the line. One such line is enough, so the
        // results are joined with or.
        said_compacted |= line.rfind("Compacted store in ", 0) == 0;
        // Our own program has no compaction command or setting to point at.
        EXPECT_EQ(line.find("zorbin-server"), std::string::npos) << line;
        EXPECT_EQ(line.find("ZORBIN_AUTO_COMPACT"), std::string::npos) << line;
    }
    EXPECT_TRUE(said_compacted);

    // The record lands in plugin_meta through the database, durably.
    Db db(dir.path(), opened->store, std::nullopt);
    auto saved = db.save_compaction_record(record);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->durable());
    // Saving the record leaves nothing waiting to be flushed.
    EXPECT_FALSE(opened->store->dirty());
    EXPECT_EQ(store.get(id(StorageTable::plugin_meta), bytes("store_compaction_last")),
              bytes(write_compaction_record_json(record)));
}

TEST(StoreCompaction, ADenseFileStillGivesARecord) {
    TempDir dir;
    auto path = dir.file("store.db");
    { ASSERT_TRUE(KvFileStore::new_file(path, CompactionOptions{.enabled = false})); }
    // With both limits at zero any file qualifies, even one that was just created. kind then says
    // Compacted although did_compact is false, so whoever needs to know whether the file was
    // really compacted has to read the record.
    auto opened = KvFileStore::new_file(path, CompactionOptions{.min_file_bytes = 0, .min_reclaimable_fraction = 0.0});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->compaction.kind, K::Compacted);
    EXPECT_FALSE(opened->compaction.record->did_compact);
}

TEST(StoreCompaction, DisabledMeasuresNothing) {
    TempDir dir;
    auto path = dir.file("store.db");
    LogCapture logs;
    auto opened = KvFileStore::new_file(path, CompactionOptions{.enabled = false});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->compaction.kind, K::Disabled);
    // An ASSERT, because the checks below index into the lines. The first line belongs to the
    // opening and the second to the skipped measurement.
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_NE(logs.lines[0].second.find(", opened in "), std::string::npos) << logs.lines[0].second;
    EXPECT_EQ(logs.lines[1].second,
              "Automatic store compaction is disabled; skipping the reclaimable-space measurement");
}

TEST(StoreCompaction, BelowTheFloorIsMeasuredAndSkipped) {
    TempDir dir;
    auto path = dir.file("store.db");
    LogCapture logs;
    // Default options and a new file, which is far below the floor. The "Store pages: " line shows
    // that the file was measured all the same, unlike with compaction disabled.
    auto opened = KvFileStore::new_file(path, CompactionOptions{});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->compaction.kind, K::BelowFloor);
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_EQ(logs.lines[1].second.rfind("Store pages: ", 0), 0u) << logs.lines[1].second;
}
