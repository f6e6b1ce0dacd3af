#include "velvary/zorbin/db/kv_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::kv_store";

enum class Sql { get, put, remove, contains, scan_from, scan_between, read_between, scan_all, first, clear, count };

std::string sql_for(std::string_view table, Sql kind) {
    switch (kind) {
        case Sql::get: return fmt::format("SELECT v FROM \"{}\" WHERE k = ?1", table);
        case Sql::put:
            return fmt::format("INSERT INTO \"{}\"(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                               table);
        case Sql::remove: return fmt::format("DELETE FROM \"{}\" WHERE k = ?1", table);
        case Sql::contains: return fmt::format("SELECT 1 FROM \"{}\" WHERE k = ?1", table);
        case Sql::scan_from: return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 ORDER BY k", table);
        case Sql::scan_between:
            return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 AND k < ?2 ORDER BY k", table);
        case Sql::read_between:
            return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 AND k < ?2 ORDER BY k LIMIT ?3", table);
        case Sql::scan_all: return fmt::format("SELECT k, v FROM \"{}\" ORDER BY k", table);
        case Sql::first: return fmt::format("SELECT k, v FROM \"{}\" ORDER BY k LIMIT 1", table);
        case Sql::clear: return fmt::format("DELETE FROM \"{}\"", table);
        case Sql::count: return fmt::format("SELECT count(*) FROM \"{}\"", table);
    }
    std::abort();
}

// Opening a table is preparing its statement: a missing table fails here.
Result<Statement> open_table(SqliteFile& file, std::uint8_t table_id, Sql kind,
                             std::string_view prefix = "Could not open table ") {
    auto name = table_name(table_id);
    if (!name) return fail(fmt::format("{}{}: no such table", prefix, table_id));
    auto stmt = file.prepare(sql_for(*name, kind));
    if (!stmt) return fail(fmt::format("{}{}: {}", prefix, *name, stmt.error().message));
    return stmt;
}

std::unexpected<ZorbinError> step_error(std::string_view step, const ZorbinError& error) {
    return fail(fmt::format("{}: {}", step, error.message));
}

void rollback(SqliteFile& file) { (void)file.exec("ROLLBACK"); }

std::int64_t bounded_limit(std::uint64_t limit) {
    return limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(limit);
}

}  // namespace

std::optional<Bytes> prefix_upper_bound(const Bytes& prefix) {
    Bytes bound = prefix;
    while (!bound.empty() && bound.back() == 0xFF) bound.pop_back();
    if (bound.empty()) return std::nullopt;
    ++bound.back();
    return bound;
}

Result<KvFileStore::Opened> KvFileStore::new_file(const std::filesystem::path& path,
                                                  const CompactionOptions& options) {
    return new_file(path, options, system_wall_clock_ms);
}

Result<KvFileStore::Opened> KvFileStore::new_file(const std::filesystem::path& path, const CompactionOptions& options,
                                                  const WallClock& clock) {
    auto start = std::chrono::steady_clock::now();
    auto opened = SqliteFile::open(path);
    if (!opened) {
        return fail(fmt::format("Could not create the store file at {}: {}", path.string(), opened.error().message));
    }
    std::shared_ptr<SqliteFile> file = std::move(*opened);
    auto open_time = std::chrono::steady_clock::now() - start;
    log_event(spdlog::level::info, target, "Opened the store file in " + format_duration(open_time));

    {
        // What a crash left in the log goes into the file first, so the
        // measurement sees the file as it is.
        std::lock_guard lock(file->mutex());
        (void)file->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    CompactionOutcome compaction = compact_on_open(*file, path, open_time, options, clock);

    auto tables_start = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(file->mutex());
        (void)file->exec("PRAGMA synchronous=FULL");
        if (auto begun = file->exec("BEGIN IMMEDIATE"); !begun) return step_error("Failed to begin write tx", begun.error());
        static constexpr std::uint8_t order[] = {0, 2, 3, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        for (std::uint8_t table_id : order) {
            (void)file->exec(fmt::format(
                "CREATE TABLE IF NOT EXISTS \"{}\" (k BLOB NOT NULL PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID",
                table_names[table_id]));
        }
        for (std::string_view old : retired_table_names) (void)file->exec(fmt::format("DROP TABLE IF EXISTS \"{}\"", old));
        if (auto committed = file->exec("COMMIT"); !committed) {
            rollback(*file);
            return step_error("Failed to commit initial tables", committed.error());
        }
    }
    log_event(spdlog::level::info, target,
              "Made the store tables in " + format_duration(std::chrono::steady_clock::now() - tables_start));
    return Opened{std::make_shared<KvFileStore>(std::move(file)), std::move(compaction)};
}

Result<std::optional<Bytes>> KvFileStore::read(std::uint8_t table_id, const Bytes& key) const {
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_) {
            auto found = pending_->overlay.find({table_id, key});
            if (found != pending_->overlay.end()) return found->second;
        }
    }
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, Sql::get);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob(1, key);
    auto row = stmt->step();
    if (!row) return step_error("Could not read a key", row.error());
    if (!*row) return std::optional<Bytes>{};
    return std::optional<Bytes>(stmt->column_blob(0));
}

std::optional<Bytes> KvFileStore::get(std::uint8_t table_id, const Bytes& key) const {
    auto value = read(table_id, key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<void> KvFileStore::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    return apply({StorageOp::put(table_id, key, value)});
}

Result<void> KvFileStore::remove(std::uint8_t table_id, const Bytes& key) {
    return apply({StorageOp::remove(table_id, key)});
}

Result<bool> KvFileStore::contains_key(std::uint8_t table_id, const Bytes& key) const {
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, Sql::contains);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob(1, key);
    auto row = stmt->step();
    if (!row) return step_error("Could not test a key", row.error());
    return *row;
}

std::vector<Result<KeyValue>> KvFileStore::scan(std::uint8_t table_id, const Bytes& start,
                                                const std::optional<Bytes>& end) const {
    std::vector<Result<KeyValue>> out;
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, end ? Sql::scan_between : Sql::scan_from);
    if (!stmt) {
        out.emplace_back(std::unexpected(stmt.error()));
        return out;
    }
    stmt->bind_blob(1, start);
    if (end) stmt->bind_blob(2, *end);
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            // Nothing read so far is trusted more than the failure: it ends the scan.
            out.emplace_back(step_error("Could not read an entry of a range", row.error()));
            break;
        }
        if (!*row) break;
        out.emplace_back(KeyValue{stmt->column_blob(0), stmt->column_blob(1)});
    }
    return out;
}

std::vector<Result<KeyValue>> KvFileStore::scan_prefix(std::uint8_t table_id, const Bytes& prefix) const {
    return scan(table_id, prefix, prefix_upper_bound(prefix));
}

std::vector<Result<KeyValue>> KvFileStore::scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                      bool reverse) const {
    if (!(start < end)) {
        // Still opens the table, so a missing one is reported.
        std::lock_guard lock(file_->mutex());
        std::vector<Result<KeyValue>> out;
        if (auto stmt = open_table(*file_, table_id, Sql::scan_between); !stmt) out.emplace_back(std::unexpected(stmt.error()));
        return out;
    }
    auto out = scan(table_id, start, end);
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<KeyValue>> KvFileStore::read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                      std::uint64_t limit) const {
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, Sql::read_between);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<KeyValue> out;
    if (limit == 0) return out;
    stmt->bind_blob(1, start);
    stmt->bind_blob(2, end);
    stmt->bind_int(3, bounded_limit(limit));
    for (;;) {
        auto row = stmt->step();
        if (!row) return step_error("Could not read an entry of a range", row.error());
        if (!*row) break;
        out.emplace_back(stmt->column_blob(0), stmt->column_blob(1));
    }
    return out;
}

std::vector<Result<KeyValue>> KvFileStore::scan_table(std::uint8_t table_id) const {
    return scan(table_id, {}, std::nullopt);
}

Result<std::optional<KeyValue>> KvFileStore::first_entry(std::uint8_t table_id) const {
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, Sql::first);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return step_error("Could not read the first entry", row.error());
    if (!*row) return std::optional<KeyValue>{};
    return std::optional<KeyValue>(KeyValue{stmt->column_blob(0), stmt->column_blob(1)});
}

Result<void> KvFileStore::clear_table(std::uint8_t table_id) {
    std::lock_guard lock(file_->mutex());
    (void)file_->exec("PRAGMA synchronous=FULL");
    if (auto begun = file_->exec("BEGIN IMMEDIATE"); !begun)
        return step_error("Could not begin a write transaction", begun.error());
    auto result = [&]() -> Result<void> {
        auto stmt = open_table(*file_, table_id, Sql::clear);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto done = stmt->step(); !done) return step_error("Could not remove a key while clearing", done.error());
        return {};
    }();
    if (!result) {
        rollback(*file_);
        return result;
    }
    if (auto committed = file_->exec("COMMIT"); !committed) {
        rollback(*file_);
        return step_error("Could not commit a clear", committed.error());
    }
    return {};
}

Result<void> KvFileStore::write_ops(const std::vector<StorageOp>& ops) {
    std::lock_guard lock(file_->mutex());
    if (auto lazy = file_->exec("PRAGMA synchronous=NORMAL"); !lazy)
        return step_error("Could not choose the commit without full durability", lazy.error());
    if (auto begun = file_->exec("BEGIN IMMEDIATE"); !begun)
        return step_error("Could not begin a write transaction", begun.error());
    auto result = [&]() -> Result<void> {
        for (const auto& op : ops) {
            bool is_put = op.method != StorageOp::delete_method;
            auto stmt = open_table(*file_, op.table, is_put ? Sql::put : Sql::remove);
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind_blob(1, op.key);
            if (is_put) stmt->bind_blob(2, op.value ? std::span<const std::uint8_t>(*op.value) : std::span<const std::uint8_t>());
            if (auto done = stmt->step(); !done)
                return step_error(is_put ? "Could not put a key of a batch" : "Could not remove a key of a batch",
                                  done.error());
        }
        return {};
    }();
    if (!result) {
        rollback(*file_);
        return result;
    }
    if (auto committed = file_->exec("COMMIT"); !committed) {
        rollback(*file_);
        return step_error("Could not commit a batch", committed.error());
    }
    dirty_.store(true);
    return {};
}

Result<void> KvFileStore::apply(const std::vector<StorageOp>& ops) {
    if (ops.empty()) return {};
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_) {
            for (const auto& op : ops) {
                pending_->ops.push_back(op);
                pending_->overlay.insert_or_assign(
                    {op.table, op.key},
                    op.method == StorageOp::delete_method ? std::nullopt : std::optional<Bytes>(op.value.value_or(Bytes{})));
            }
            return {};
        }
    }
    return write_ops(ops);
}

void KvFileStore::begin_batch() {
    std::lock_guard lock(pending_mutex_);
    if (!pending_) pending_.emplace();
}

Result<void> KvFileStore::commit_batch() {
    std::optional<PendingBatch> taken;
    {
        std::lock_guard lock(pending_mutex_);
        taken.swap(pending_);
    }
    if (!taken || taken->ops.empty()) return {};
    return write_ops(taken->ops);
}

Result<void> KvFileStore::flush() {
    if (!dirty_.exchange(false)) return {};
    std::lock_guard lock(file_->mutex());
    if (auto durable = file_->exec("PRAGMA synchronous=FULL"); !durable)
        return step_error("Could not begin the flush's write transaction", durable.error());
    if (auto begun = file_->exec("BEGIN IMMEDIATE"); !begun)
        return step_error("Could not begin the flush's write transaction", begun.error());
    auto stmt = open_table(*file_, id(StorageTable::drive_mapping), Sql::put, "Could not open the sentinel's table ");
    if (!stmt) {
        rollback(*file_);
        return std::unexpected(stmt.error());
    }
    Bytes key(flush_sentinel_key.begin(), flush_sentinel_key.end());
    stmt->bind_blob(1, key);
    stmt->bind_blob(2, {});
    auto written = stmt->step();
    if (!written) {
        rollback(*file_);
        return step_error("Could not write the sentinel", written.error());
    }
    if (auto committed = file_->exec("COMMIT"); !committed) {
        rollback(*file_);
        dirty_.store(true);
        return step_error("Could not commit the flush", committed.error());
    }
    return {};
}

Result<std::uint64_t> KvFileStore::count_entries(std::uint8_t table_id) const {
    std::lock_guard lock(file_->mutex());
    auto stmt = open_table(*file_, table_id, Sql::count);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return step_error("Could not count the entries", row.error());
    return static_cast<std::uint64_t>(stmt->column_int(0));
}

}  // namespace velvary::zorbin::db
