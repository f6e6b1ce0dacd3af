/*
 * Shrinks an SQLite store file as it is opened, when enough of it is reclaimable. compact_on_open
 * runs the steps in order: it measures the file, plans from the figures and the options, and
 * compacts if the plan says so. Failures in measuring or compacting become a Failed outcome with a
 * message, so the caller can carry on with the store. Measuring and compacting each take the
 * file's mutex for themselves, one after the other.
 */
#include "velvary/zorbin/db/compaction.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "velvary/zorbin/db/sqlite_file.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::compaction";
constexpr double mib = 1048576.0;

double in_mib(std::uint64_t bytes) { return static_cast<double>(bytes) / mib; }

// An unreadable length counts as 0, which makes the reclaimable share 0 as well, so a positive
// size floor or minimum fraction keeps such a file from being compacted.
std::uint64_t file_length(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Reads the first column of the first row. Both callers hold the file's mutex around it, so the
// numbers they combine are read under one lock.
Result<std::int64_t> pragma_number(SqliteFile& file, const std::string& sql) {
    auto stmt = file.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("no result");
    return stmt->column_int(0);
}

}  // namespace

std::uint64_t system_wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number in the
    // unsigned cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t StoreMeasurement::live_bytes() const {
    // Dividing the limit by the page size tests for overflow without multiplying; a product too
    // large to hold is reported as the largest value.
    if (page_size != 0 && allocated_pages > std::numeric_limits<std::uint64_t>::max() / page_size)
        return std::numeric_limits<std::uint64_t>::max();
    return allocated_pages * page_size;
}

// File length minus live bytes: 10485760 bytes on disk with 2000 pages of 4096 in use (8192000)
// leaves 2293760, a share of about 22%. The result is 0 when live bytes exceed the length, as can
// happen while new pages are still in the write-ahead log.
std::uint64_t StoreMeasurement::reclaimable_bytes() const {
    if (page_size != 0 && allocated_pages > std::numeric_limits<std::uint64_t>::max() / page_size) return 0;
    std::uint64_t live = live_bytes();
    return disk_bytes > live ? disk_bytes - live : 0;
}

double StoreMeasurement::reclaimable_share() const {
    if (disk_bytes == 0) return 0.0;
    return static_cast<double>(reclaimable_bytes()) / static_cast<double>(disk_bytes);
}

// The size floor is tested first, then the share; a share equal to the minimum fraction is enough
// to compact.
CompactionPlan plan_compaction(const StoreMeasurement& m, const CompactionOptions& options) {
    using K = CompactionOutcome::Kind;
    CompactionPlan plan;
    double share = m.reclaimable_share();
    if (m.disk_bytes < options.min_file_bytes) plan.decision = K::BelowFloor;
    else if (options.min_reclaimable_fraction > share) plan.decision = K::NotEnoughReclaimable;
    else {
        plan.decision = K::Compacted;
        return plan;
    }
    // Can be true only for a store below the floor, since the other refusal means the share is too
    // small. With a 64 MiB floor and a 0.25 minimum, a 40 MiB file with 20 MiB reclaimable gets
    // the hint: 20 is at least 16, and the share is 0.5.
    plan.floor_hint = m.reclaimable_bytes() >= options.min_file_bytes / 4 && share >= options.min_reclaimable_fraction;
    return plan;
}

Result<StoreMeasurement> measure_store(SqliteFile& file, const std::filesystem::path& path) {
    StoreMeasurement m;
    m.file_bytes = m.disk_bytes = file_length(path);
    auto start = std::chrono::steady_clock::now();
    std::lock_guard lock(file.mutex());
    // Takes the write lock at once, so no other connection can commit between the queries and the
    // figures describe one state of the database.
    if (auto begun = file.exec("BEGIN IMMEDIATE"); !begun)
        return fail("Could not open the statistics transaction: " + begun.error().message);
    // Wrapped in a lambda so that each early return still reaches the ROLLBACK below, with the
    // statements inside already destroyed.
    auto figures = [&]() -> Result<void> {
        auto page_size = pragma_number(file, "PRAGMA page_size");
        if (!page_size) return std::unexpected(page_size.error());
        auto page_count = pragma_number(file, "PRAGMA page_count");
        if (!page_count) return std::unexpected(page_count.error());
        auto free_pages = pragma_number(file, "PRAGMA freelist_count");
        if (!free_pages) return std::unexpected(free_pages.error());
        m.page_size = static_cast<std::uint64_t>(*page_size);
        m.allocated_pages = static_cast<std::uint64_t>(*page_count - *free_pages);
        // The tree figures need the dbstat table; without it they stay 0.
        auto stats = file.prepare(
            "SELECT pagetype, count(*), sum(payload), sum(unused), sum(pgsize) FROM dbstat GROUP BY pagetype");
        if (!stats) return {};
        std::uint64_t used_bytes = 0;
        for (;;) {
            auto row = stats->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            std::string type = stats->column_text(0);
            auto pages = static_cast<std::uint64_t>(stats->column_int(1));
            auto payload = static_cast<std::uint64_t>(stats->column_int(2));
            auto unused = static_cast<std::uint64_t>(stats->column_int(3));
            auto size = static_cast<std::uint64_t>(stats->column_int(4));
            // Every other page type, overflow pages included, is counted as leaf. Payload of
            // internal pages is left out of used_bytes, so it ends up in the metadata figure.
            if (type == "internal") m.branch_pages += pages;
            else {
                m.leaf_pages += pages;
                m.stored_leaf_bytes += payload;
                used_bytes += payload;
            }
            m.fragmented_bytes += unused;
            used_bytes += unused;
            m.metadata_bytes += size;
        }
        // Until here the field held the total size of the pages. Taking off leaf payload and
        // unused space leaves the overhead: a 4096 byte leaf page with 3000 of payload and 800
        // unused adds 296.
        m.metadata_bytes = m.metadata_bytes > used_bytes ? m.metadata_bytes - used_bytes : 0;
        return {};
    }();
    // Nothing was written, so this just ends the transaction. It runs before either result is
    // checked, and an error from the queries is reported ahead of one from the rollback.
    auto aborted = file.exec("ROLLBACK");
    if (!figures) return fail("Could not read the store statistics: " + figures.error().message);
    if (!aborted) return fail("Could not abort the statistics transaction: " + aborted.error().message);
    m.elapsed = std::chrono::steady_clock::now() - start;
    return m;
}

// The result tells whether the rebuild changed anything, not whether it succeeded. Must be called
// outside a transaction, as VACUUM refuses to run inside one.
Result<bool> compact_file(SqliteFile& file) {
    std::lock_guard lock(file.mutex());
    auto before_free = pragma_number(file, "PRAGMA freelist_count");
    auto before_pages = pragma_number(file, "PRAGMA page_count");
    if (!before_free || !before_pages)
        return fail("Compaction failed: " + (before_free ? before_pages.error() : before_free.error()).message);
    if (auto vacuum = file.exec("VACUUM"); !vacuum) return fail("Compaction failed: " + vacuum.error().message);
    // VACUUM in WAL mode lands in the log; the checkpoint puts it into the
    // file and cuts the file to its new length.
    if (auto checkpoint = file.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !checkpoint)
        return fail("Compaction failed: " + checkpoint.error().message);
    auto after_pages = pragma_number(file, "PRAGMA page_count");
    if (!after_pages) return fail("Compaction failed: " + after_pages.error().message);
    // A file without free pages can still shrink when half-filled pages are packed together: 0
    // free with 1000 pages becoming 990 is true, 1000 staying 1000 is false.
    return *before_free > 0 || *after_pages != *before_pages;
}

CompactionOutcome compact_on_open(SqliteFile& file, const std::filesystem::path& path,
                                  std::chrono::nanoseconds open_time, const CompactionOptions& options,
                                  const WallClock& clock) {
    using K = CompactionOutcome::Kind;
    std::uint64_t size = file_length(path);
    std::string shown = path.string();
    // From 1 GiB up the same size report is raised to a warning.
    if (size >= 1073741824) {
        log_event(spdlog::level::warn, target,
                  fmt::format("Store {} is {:.1f} MiB on disk ({:.1f} MiB long) and took {} to open; open time grows "
                              "with file size. The store is compacted when it opens once enough of it is reclaimable.",
                              shown, in_mib(size), in_mib(size), format_duration(open_time)));
    } else {
        log_event(spdlog::level::info, target,
                  fmt::format("Store {} is {:.1f} MiB on disk ({:.1f} MiB long), opened in {}", shown, in_mib(size),
                              in_mib(size), format_duration(open_time)));
    }
    if (!options.enabled) {
        log_event(spdlog::level::info, target,
                  "Automatic store compaction is disabled; skipping the reclaimable-space measurement");
        return {K::Disabled, std::nullopt, {}};
    }
    auto measured = measure_store(file, path);
    if (!measured) {
        log_event(spdlog::level::warn, target, "Could not measure the store file: " + measured.error().message);
        return {K::Failed, std::nullopt, measured.error().message};
    }
    const StoreMeasurement& m = *measured;
    std::uint64_t reclaimable = m.reclaimable_bytes();
    log_event(spdlog::level::info, target,
              fmt::format("Store pages: {} allocated ({} leaf, {} branch) × {} B = {:.1f} MiB live; {:.1f} MiB stored + "
                          "{:.1f} MiB metadata + {:.1f} MiB fragmented; {:.1f} MiB ({:.0f}%) reclaimable by compaction "
                          "(measured in {})",
                          m.allocated_pages, m.leaf_pages, m.branch_pages, m.page_size, in_mib(m.live_bytes()),
                          in_mib(m.stored_leaf_bytes), in_mib(m.metadata_bytes), in_mib(m.fragmented_bytes),
                          in_mib(reclaimable), m.reclaimable_share() * 100.0, format_duration(m.elapsed)));
    CompactionPlan plan = plan_compaction(m, options);
    if (plan.decision != K::Compacted) {
        if (plan.floor_hint) {
            log_event(spdlog::level::info, target,
                      fmt::format("{:.1f} MiB reclaimable but the store is below the {:.0f} MiB automatic compaction "
                                  "floor",
                                  in_mib(reclaimable), in_mib(options.min_file_bytes)));
        }
        return {plan.decision, std::nullopt, {}};
    }
    log_event(spdlog::level::warn, target,
              fmt::format("Compacting store {} before serving: {:.1f} MiB on disk of which {:.1f} MiB ({:.0f}%) is "
                          "reclaimable. This is O(file size); the server listens when it finishes.",
                          shown, in_mib(size), in_mib(reclaimable), m.reclaimable_share() * 100.0));
    auto start = std::chrono::steady_clock::now();
    auto moved = compact_file(file);
    if (!moved) {
        log_event(spdlog::level::warn, target,
                  "Automatic store compaction failed; continuing with the store as it is: " + moved.error().message);
        return {K::Failed, std::nullopt, moved.error().message};
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::uint64_t after = file_length(path);
    // Clamped to 0 because the file may come out longer than it was, and the unsigned difference
    // would wrap.
    std::uint64_t saved = size > after ? size - after : 0;
    double saved_share = size == 0 ? 0.0 : static_cast<double>(saved) * 100.0 / static_cast<double>(size);
    log_event(spdlog::level::info, target,
              fmt::format("{} in {}: {:.1f} MiB → {:.1f} MiB on disk (saved {:.1f} MiB, {:.0f}%), file length {:.1f} "
                          "MiB → {:.1f} MiB",
                          *moved ? "Compacted store" : "Store already dense, nothing moved",
                          format_duration(elapsed), in_mib(size), in_mib(after), in_mib(saved), saved_share,
                          in_mib(size), in_mib(after)));
    CompactionRecord record;
    record.compacted_at_ms = clock();
    record.bytes_before = record.disk_bytes_before = size;
    record.bytes_after = record.disk_bytes_after = after;
    record.free_bytes_before = reclaimable;
    record.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    record.did_compact = *moved;
    // Compacted is returned even when nothing moved; did_compact in the record tells the two cases
    // apart.
    return {K::Compacted, record, {}};
}

std::string write_compaction_record_json(const CompactionRecord& record) {
    std::string out;
    protocol::write_record(out, record);
    return out;
}

// Picks the largest unit that gives a whole part of at least 1 and drops trailing zeros: 1500000
// ns becomes 1.5ms, and 2000 ns becomes 2µs without a point. Negative durations print as 0ns.
std::string format_duration(std::chrono::nanoseconds duration) {
    auto ns = duration.count();
    if (ns < 0) ns = 0;
    auto with_fraction = [](std::int64_t whole, std::int64_t fraction, int digits, std::string_view unit) {
        std::string text = std::to_string(whole);
        if (fraction != 0) {
            // Padding to the unit's full width keeps leading zeros: 1050000000 ns has the fraction
            // 050000000 and prints 1.05s, where an unpadded one would read 1.5s.
            std::string frac = fmt::format("{:0{}d}", fraction, digits);
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            text += "." + frac;
        }
        return text + std::string(unit);
    };
    if (ns >= 1000000000) return with_fraction(ns / 1000000000, ns % 1000000000, 9, "s");
    if (ns >= 1000000) return with_fraction(ns / 1000000, ns % 1000000, 6, "ms");
    if (ns >= 1000) return with_fraction(ns / 1000, ns % 1000, 3, "µs");
    return std::to_string(ns) + "ns";
}

}  // namespace velvary::zorbin::db
