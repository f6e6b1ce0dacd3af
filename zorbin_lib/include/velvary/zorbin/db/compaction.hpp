#pragma once
// The compaction of the store file at opening: measure how much of the file
// is free pages, and when the file is large enough and enough of it is free,
// rewrite it with VACUUM before anything else uses it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velvary/protocol/record.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class SqliteFile;

// Milliseconds since 1970-01-01 UTC.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_clock_ms();

struct CompactionOptions {
    std::uint64_t min_file_bytes = 268435456;
    double min_reclaimable_fraction = 0.3;
    bool enabled = true;
};

struct StoreMeasurement {
    std::uint64_t file_bytes = 0;
    std::uint64_t disk_bytes = 0;
    std::uint64_t page_size = 0;
    std::uint64_t allocated_pages = 0;
    std::uint64_t leaf_pages = 0;
    std::uint64_t branch_pages = 0;
    std::uint64_t stored_leaf_bytes = 0;
    std::uint64_t metadata_bytes = 0;
    std::uint64_t fragmented_bytes = 0;
    std::chrono::nanoseconds elapsed{0};

    // allocated pages × page size; the largest value on overflow.
    std::uint64_t live_bytes() const;
    // disk bytes − live bytes, 0 when negative or when live bytes overflowed.
    std::uint64_t reclaimable_bytes() const;
    double reclaimable_share() const;
};

struct CompactionRecord {
    std::uint64_t compacted_at_ms = 0;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
    std::uint64_t disk_bytes_before = 0;
    std::uint64_t disk_bytes_after = 0;
    std::uint64_t free_bytes_before = 0;
    std::uint64_t duration_ms = 0;
    bool did_compact = false;
    friend bool operator==(const CompactionRecord&, const CompactionRecord&) = default;
};

struct CompactionOutcome {
    enum class Kind { Compacted, Disabled, BelowFloor, NotEnoughReclaimable, Failed };
    Kind kind = Kind::Disabled;
    std::optional<CompactionRecord> record;  // Compacted only
    std::string error;                       // Failed only
};

// What the measurement decides: compact or skip, and whether the skip
// deserves the hint that much is reclaimable below the floor.
struct CompactionPlan {
    CompactionOutcome::Kind decision = CompactionOutcome::Kind::BelowFloor;  // or NotEnoughReclaimable, Compacted
    bool floor_hint = false;
};
CompactionPlan plan_compaction(const StoreMeasurement& measurement, const CompactionOptions& options);

// Page figures from SQLite's own statistics (page_count, freelist_count and
// the dbstat table), read in a write transaction that is rolled back.
Result<StoreMeasurement> measure_store(SqliteFile& file, const std::filesystem::path& path);
// VACUUM and a truncating checkpoint; whether any free page was reclaimed.
// "Compaction failed: <text>".
Result<bool> compact_file(SqliteFile& file);
// The whole run; never fails, its failures are its outcome.
CompactionOutcome compact_on_open(SqliteFile& file, const std::filesystem::path& path,
                                  std::chrono::nanoseconds open_time, const CompactionOptions& options,
                                  const WallClock& clock = system_wall_clock_ms);
// Compact JSON, fields in declaration order.
std::string write_compaction_record_json(const CompactionRecord& record);

// A duration in its short form with a unit: "1.5s", "12.25ms", "850µs", "30ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace velvary::zorbin::db

namespace velvary::protocol {
template <>
struct RecordOf<zorbin::db::CompactionRecord> {
    static constexpr std::string_view expecting = "struct CompactionRecord";
    using R = zorbin::db::CompactionRecord;
    static constexpr auto fields = std::tuple{
        field("compacted_at_ms", &R::compacted_at_ms, Read::required),
        field("bytes_before", &R::bytes_before, Read::required),
        field("bytes_after", &R::bytes_after, Read::required),
        field("disk_bytes_before", &R::disk_bytes_before, Read::required),
        field("disk_bytes_after", &R::disk_bytes_after, Read::required),
        field("free_bytes_before", &R::free_bytes_before, Read::required),
        field("duration_ms", &R::duration_ms, Read::required),
        field("did_compact", &R::did_compact, Read::required),
    };
};
}  // namespace velvary::protocol
