#include "velvary/zorbin/db/kv_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::kv_store";

// The operations a later one of the same batch replaces (same table and key):
// within one transaction only the last reaches the file, and the counts come
// out the same. A record written twice in a batch, or the trigram entries a
// long token repeats, are written once.
std::vector<bool> superseded_ops(const std::vector<StorageOp>& ops) {
    std::vector<bool> out(ops.size(), false);
    if (ops.size() < 2) return out;
    struct Ref {
        std::uint8_t table;
        std::string_view key;
        bool operator==(const Ref&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Ref& r) const { return std::hash<std::string_view>{}(r.key) * 31 + r.table; }
    };
    std::unordered_map<Ref, std::size_t, Hash> last;
    last.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Ref ref{ops[i].table, {reinterpret_cast<const char*>(ops[i].key.data()), ops[i].key.size()}};
        auto [at, fresh] = last.try_emplace(ref, i);
        if (fresh) continue;
        out[at->second] = true;
        at->second = i;
    }
    return out;
}

// Opening a table is preparing its statement: a missing table fails here.
Result<Statement> open_table(SqliteFile& file, std::uint8_t table_id, TableSql kind,
                             std::string_view prefix = "Could not open table ") {
    auto name = table_name(table_id);
    if (!name) return fail(fmt::format("{}{}: no such table", prefix, table_id));
    auto stmt = file.prepare_table(table_id, *name, kind);
    if (!stmt) return fail(fmt::format("{}{}: {}", prefix, *name, stmt.error().message));
    return stmt;
}

std::unexpected<ZorbinError> step_error(std::string_view step, const ZorbinError& error) {
    return fail(fmt::format("{}: {}", step, error.message));
}

void rollback(SqliteFile& file) { (void)file.control(Control::rollback); }

std::int64_t bounded_limit(std::uint64_t limit) {
    return limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(limit);
}

// Each table's entry count, kept beside the tables and changed in the same
// transaction as the entries, so count_entries is one lookup and a crash
// cannot leave it out of step with them.
constexpr std::string_view counts_table = "entry_counts";
const std::string create_counts_sql = fmt::format(
    "CREATE TABLE IF NOT EXISTS \"{}\" (t INTEGER NOT NULL PRIMARY KEY, n INTEGER NOT NULL)", counts_table);
const std::string read_count_sql = fmt::format("SELECT n FROM \"{}\" WHERE t = ?1", counts_table);
const std::string add_count_sql = fmt::format("UPDATE \"{}\" SET n = n + ?2 WHERE t = ?1", counts_table);
const std::string set_count_sql = fmt::format(
    "INSERT INTO \"{}\"(t, n) VALUES(?1, ?2) ON CONFLICT(t) DO UPDATE SET n = excluded.n", counts_table);
const std::string counted_tables_sql = fmt::format("SELECT t FROM \"{}\"", counts_table);

// How a write transaction changed each table's entry count.
using CountChanges = std::array<std::int64_t, table_count>;

// A put, counted when the key is new to the table.
Result<void> counted_put(SqliteFile& file, std::uint8_t table_id, const Bytes& key, std::span<const std::uint8_t> value,
                         CountChanges& changes, std::string_view step, std::string_view prefix = "Could not open table ") {
    auto inserted = [&]() -> Result<bool> {
        auto stmt = open_table(file, table_id, TableSql::insert_new, prefix);
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind_blob(1, key);
        stmt->bind_blob_in_place(2, value);
        if (auto done = stmt->step(); !done) return step_error(step, done.error());
        return file.changes() == 1;
    }();
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted) {
        if (table_id < changes.size()) ++changes[table_id];
        return {};
    }
    auto stmt = open_table(file, table_id, TableSql::update, prefix);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob(1, key);
    stmt->bind_blob_in_place(2, value);
    if (auto done = stmt->step(); !done) return step_error(step, done.error());
    return {};
}

// The count changes of one transaction, written inside it.
Result<void> write_count_changes(SqliteFile& file, const CountChanges& changes) {
    for (std::size_t t = 0; t < changes.size(); ++t) {
        if (changes[t] == 0) continue;
        auto stmt = file.prepare(add_count_sql);
        if (!stmt) return step_error("Could not keep the entry count", stmt.error());
        stmt->bind_int(1, static_cast<std::int64_t>(t));
        stmt->bind_int(2, changes[t]);
        if (auto done = stmt->step(); !done) return step_error("Could not keep the entry count", done.error());
    }
    return {};
}

Result<void> set_count(SqliteFile& file, std::uint8_t table_id, std::int64_t count) {
    auto stmt = file.prepare(set_count_sql);
    if (!stmt) return step_error("Could not keep the entry count", stmt.error());
    stmt->bind_int(1, table_id);
    stmt->bind_int(2, count);
    if (auto done = stmt->step(); !done) return step_error("Could not keep the entry count", done.error());
    return {};
}

// Inside the opening's write transaction: the counts table, and which
// tables have a kept count already (one bit per table id).
std::uint32_t start_counts(SqliteFile& file) {
    if (auto made = file.exec(create_counts_sql); !made) return 0;
    std::uint32_t counted = 0;
    if (auto stmt = file.prepare(counted_tables_sql); stmt) {
        while (true) {
            auto row = stmt->step();
            if (!row || !*row) break;
            auto t = stmt->column_int(0);
            if (t >= 0 && static_cast<std::size_t>(t) < table_count) counted |= std::uint32_t{1} << t;
        }
    }
    return counted;
}

bool is_counted(std::uint32_t counted, std::uint8_t table_id) {
    return table_id < table_count && (counted >> table_id & 1u) != 0;
}

// A put where no count is kept: one statement.
Result<void> plain_put(SqliteFile& file, std::uint8_t table_id, const Bytes& key, std::span<const std::uint8_t> value,
                       std::string_view step, std::string_view prefix = "Could not open table ") {
    auto stmt = open_table(file, table_id, TableSql::insert, prefix);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob(1, key);
    stmt->bind_blob_in_place(2, value);
    if (auto done = stmt->step(); !done) return step_error(step, done.error());
    return {};
}

// Locks held by this process, by lock file path.
std::mutex held_locks_mutex;
std::map<std::string, std::weak_ptr<KvFileStore::FileLock>> held_locks;

}  // namespace

class KvFileStore::FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { ::close(fd_); }

private:
    int fd_;
};

namespace {

// The exclusive lock beside the store file; "already open" while another
// process holds it.
Result<std::shared_ptr<KvFileStore::FileLock>> lock_store_file(const std::filesystem::path& path) {
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(lock_path, ec);
    const std::string name = (ec ? lock_path : absolute).lexically_normal().string();
    std::lock_guard held(held_locks_mutex);
    if (auto found = held_locks.find(name); found != held_locks.end()) {
        if (auto lock = found->second.lock()) return lock;
    }
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("Could not open the lock file {}: {}", lock_path.string(), std::strerror(errno)));
    auto lock = std::make_shared<KvFileStore::FileLock>(fd);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return fail("Database already open. Cannot acquire lock.");
        return fail(fmt::format("Could not lock {}: {}", lock_path.string(), std::strerror(errno)));
    }
    std::erase_if(held_locks, [](const auto& entry) { return entry.second.expired(); });
    held_locks.insert_or_assign(name, lock);
    return lock;
}

// The writer's automatic checkpoint, in pages of the log (32 MiB at 4 KiB pages).
constexpr int writer_checkpoint_pages = 8192;

// Readers kept for reuse; more may exist while many read at once.
constexpr std::size_t kept_readers = 4;

}  // namespace

KvFileStore::KvFileStore(std::shared_ptr<SqliteFile> file, std::shared_ptr<FileLock> lock)
    : lock_(std::move(lock)), file_(std::move(file)) {}

KvFileStore::~KvFileStore() = default;

void KvFileStore::set_before_commit(std::function<void()> hook) {
    std::lock_guard lock(file_->mutex());
    before_commit_ = std::move(hook);
}

void KvFileStore::set_during_flush(std::function<void()> hook) {
    std::lock_guard lock(file_->mutex());
    during_flush_ = std::move(hook);
}

KvFileStore::Reader::~Reader() {
    if (!owned_) return;
    std::lock_guard lock(store_->readers_mutex_);
    if (store_->readers_.size() < kept_readers) store_->readers_.push_back(std::move(owned_));
}

// One reader connection in a read transaction, held by the thread that made
// it. A thread's views form a stack (one per store at most), so a read finds
// the view of its own store.
class KvFileStore::View final : public ReadView {
public:
    View(const KvFileStore& store, Reader reader, View* outer)
        : store_(&store), reader_(std::move(reader)), outer_(outer) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() override;

    static View* of(const KvFileStore& store);
    SqliteFile& file() const { return *reader_; }

    // The calling thread's latest view, which links to the ones before it.
    static thread_local View* innermost_view;

private:
    const KvFileStore* store_;
    Reader reader_;
    View* outer_;
};

thread_local KvFileStore::View* KvFileStore::View::innermost_view = nullptr;

KvFileStore::View::~View() {
    // A read that failed may have ended the transaction already; then the
    // commit fails and the rollback makes sure none is left open.
    if (!reader_->control(Control::commit)) (void)reader_->control(Control::rollback);
    for (View** link = &innermost_view; *link; link = &(*link)->outer_) {
        if (*link == this) {
            *link = outer_;
            break;
        }
    }
}

KvFileStore::View* KvFileStore::View::of(const KvFileStore& store) {
    for (View* view = innermost_view; view; view = view->outer_) {
        if (view->store_ == &store) return view;
    }
    return nullptr;
}

std::unique_ptr<StorageBackend::ReadView> KvFileStore::read_view() const {
    if (View::of(*this)) return nullptr;
    auto file = pooled_reader();
    if (!file) return nullptr;
    // Reads then answer one by one, as without a view.
    if (!(*file)->control(Control::begin_read)) return nullptr;
    auto view = std::make_unique<View>(*this, std::move(*file), View::innermost_view);
    View::innermost_view = view.get();
    return view;
}

Result<KvFileStore::Reader> KvFileStore::reader() const {
    if (View* view = View::of(*this)) return Reader(view->file());
    return pooled_reader();
}

Result<KvFileStore::Reader> KvFileStore::pooled_reader() const {
    {
        std::lock_guard lock(readers_mutex_);
        if (!readers_.empty()) {
            std::unique_ptr<SqliteFile> file = std::move(readers_.back());
            readers_.pop_back();
            return Reader(*this, std::move(file));
        }
    }
    auto opened = SqliteFile::open_reader(file_->path());
    if (!opened) return fail("Could not begin a read transaction: " + opened.error().message);
    return Reader(*this, std::move(*opened));
}

std::optional<Bytes> prefix_upper_bound(const Bytes& prefix) {
    Bytes bound = prefix;
    while (!bound.empty() && bound.back() == 0xFF) bound.pop_back();
    if (bound.empty()) return std::nullopt;
    ++bound.back();
    return bound;
}

Result<void> check_store_file_path(const std::filesystem::path& path) {
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs) return {};
    // SQLite opens a file by its full path and refuses one where the longest
    // name beside it, "<file>-journal", would pass its limit.
    constexpr std::size_t journal_suffix = std::string_view("-journal").size();
    const std::size_t limit =
        static_cast<std::size_t>(vfs->mxPathname) > journal_suffix ? vfs->mxPathname - journal_suffix : 0;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) full = path;
    // Links resolved and dots taken out, as SQLite does.
    if (auto resolved = std::filesystem::weakly_canonical(full, ec); !ec) full = std::move(resolved);
    const std::string text = full.string();
    if (text.size() <= limit) return {};
    return fail(fmt::format("The store file's path is too long: {} is {} bytes, and the database opens paths of at "
                            "most {} bytes",
                            text, text.size(), limit));
}

Result<KvFileStore::Opened> KvFileStore::new_file(const std::filesystem::path& path,
                                                  const CompactionOptions& options) {
    return new_file(path, options, system_wall_clock_ms);
}

Result<KvFileStore::Opened> KvFileStore::new_file(const std::filesystem::path& path, const CompactionOptions& options,
                                                  const WallClock& clock) {
    auto start = std::chrono::steady_clock::now();
    // Before anything is made: a path the database cannot take leaves no lock
    // file and no empty store behind.
    if (auto fits = check_store_file_path(path); !fits) return std::unexpected(fits.error());
    // A file with something in it is a store to open, and a failure says so;
    // an absent or empty one is made into a new store.
    std::error_code ec;
    const bool existing = std::filesystem::exists(path, ec) &&
                          !(std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0);
    const auto opening_error = [&](const ZorbinError& error) {
        return fail(fmt::format("Could not {} the store file at {}: {}", existing ? "open" : "create", path.string(),
                                error.message));
    };
    auto lock = lock_store_file(path);
    if (!lock) return opening_error(lock.error());
    auto opened = SqliteFile::open(path);
    if (!opened) return opening_error(opened.error());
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
    std::uint32_t counted = 0;
    {
        std::lock_guard lock(file->mutex());
        (void)file->set_full_sync(true);
        if (auto begun = file->control(Control::begin); !begun) return step_error("Failed to begin write tx", begun.error());
        static constexpr std::uint8_t order[] = {0, 2, 3, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        for (std::uint8_t table_id : order) {
            (void)file->exec(fmt::format(
                "CREATE TABLE IF NOT EXISTS \"{}\" (k BLOB NOT NULL PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID",
                table_names[table_id]));
        }
        for (std::string_view old : retired_table_names) (void)file->exec(fmt::format("DROP TABLE IF EXISTS \"{}\"", old));
        counted = start_counts(*file);
        if (auto committed = file->control(Control::commit); !committed) {
            rollback(*file);
            return step_error("Failed to commit initial tables", committed.error());
        }
    }
    log_event(spdlog::level::info, target,
              "Made the store tables in " + format_duration(std::chrono::steady_clock::now() - tables_start));
    {
        // Flushes copy the log into the file; the writer itself checkpoints
        // only once the log has grown well past what a flush interval writes.
        std::lock_guard lock(file->mutex());
        (void)file->exec(fmt::format("PRAGMA wal_autocheckpoint={}", writer_checkpoint_pages));
    }
    auto store = std::make_shared<KvFileStore>(std::move(file), std::move(*lock));
    store->counted_.store(counted);
    return Opened{std::move(store), std::move(compaction)};
}

Result<std::optional<Bytes>> KvFileStore::read(std::uint8_t table_id, const Bytes& key) const {
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_) {
            auto found = pending_->overlay.find({table_id, key});
            if (found != pending_->overlay.end()) return found->second;
        }
    }
    auto file = reader();
    if (!file) return std::unexpected(file.error());
    auto stmt = open_table(**file, table_id, TableSql::get);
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
    auto file = reader();
    if (!file) return std::unexpected(file.error());
    auto stmt = open_table(**file, table_id, TableSql::contains);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob(1, key);
    auto row = stmt->step();
    if (!row) return step_error("Could not test a key", row.error());
    return *row;
}

std::vector<Result<KeyValue>> KvFileStore::scan(std::uint8_t table_id, const Bytes& start,
                                                const std::optional<Bytes>& end) const {
    std::vector<Result<KeyValue>> out;
    auto file = reader();
    if (!file) {
        out.emplace_back(std::unexpected(file.error()));
        return out;
    }
    auto stmt = open_table(**file, table_id, end ? TableSql::scan_between : TableSql::scan_from);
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
        std::vector<Result<KeyValue>> out;
        auto file = reader();
        if (!file) {
            out.emplace_back(std::unexpected(file.error()));
        } else if (auto stmt = open_table(**file, table_id, TableSql::scan_between); !stmt) {
            out.emplace_back(std::unexpected(stmt.error()));
        }
        return out;
    }
    auto out = scan(table_id, start, end);
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<KeyValue>> KvFileStore::read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                      std::uint64_t limit) const {
    auto file = reader();
    if (!file) return std::unexpected(file.error());
    auto stmt = open_table(**file, table_id, TableSql::read_between);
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
    auto file = reader();
    if (!file) return std::unexpected(file.error());
    auto stmt = open_table(**file, table_id, TableSql::first);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return step_error("Could not read the first entry", row.error());
    if (!*row) return std::optional<KeyValue>{};
    return std::optional<KeyValue>(KeyValue{stmt->column_blob(0), stmt->column_blob(1)});
}

Result<void> KvFileStore::clear_table(std::uint8_t table_id) {
    std::lock_guard lock(file_->mutex());
    (void)file_->set_full_sync(true);
    if (auto begun = file_->control(Control::begin); !begun)
        return step_error("Could not begin a write transaction", begun.error());
    auto result = [&]() -> Result<void> {
        {
            auto stmt = open_table(*file_, table_id, TableSql::clear);
            if (!stmt) return std::unexpected(stmt.error());
            if (auto done = stmt->step(); !done) return step_error("Could not remove a key while clearing", done.error());
        }
        if (!is_counted(counted_.load(), table_id)) return {};
        return set_count(*file_, table_id, 0);
    }();
    if (!result) {
        rollback(*file_);
        return result;
    }
    if (auto committed = file_->control(Control::commit); !committed) {
        rollback(*file_);
        return step_error("Could not commit a clear", committed.error());
    }
    return {};
}

Result<void> KvFileStore::write_ops(const std::vector<StorageOp>& ops) {
    std::lock_guard lock(file_->mutex());
    if (auto lazy = file_->set_full_sync(false); !lazy)
        return step_error("Could not choose the commit without full durability", lazy.error());
    if (auto begun = file_->control(Control::begin); !begun)
        return step_error("Could not begin a write transaction", begun.error());
    auto result = [&]() -> Result<void> {
        CountChanges counts{};
        const std::uint32_t counted = counted_.load();
        const std::vector<bool> skip = superseded_ops(ops);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (skip[i]) continue;
            const StorageOp& op = ops[i];
            if (op.method != StorageOp::delete_method) {
                auto value = op.value ? std::span<const std::uint8_t>(*op.value) : std::span<const std::uint8_t>();
                auto put = is_counted(counted, op.table)
                               ? counted_put(*file_, op.table, op.key, value, counts, "Could not put a key of a batch")
                               : plain_put(*file_, op.table, op.key, value, "Could not put a key of a batch");
                if (!put) return put;
                continue;
            }
            auto stmt = open_table(*file_, op.table, TableSql::remove);
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind_blob(1, op.key);
            if (auto done = stmt->step(); !done) return step_error("Could not remove a key of a batch", done.error());
            if (is_counted(counted, op.table) && file_->changes() == 1) --counts[op.table];
        }
        return write_count_changes(*file_, counts);
    }();
    if (!result) {
        rollback(*file_);
        return result;
    }
    if (before_commit_) before_commit_();
    if (auto committed = file_->control(Control::commit); !committed) {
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
    // Whether this flush synced anything.
    auto committed = [&]() -> Result<bool> {
        std::lock_guard lock(file_->mutex());
        // The flag is taken under the writer's lock: a flush that finds
        // another one syncing waits here until that sync is done, so a clear
        // flag means every commit made before this call is on disk.
        if (!dirty_.exchange(false)) return false;
        auto synced = [&]() -> Result<void> {
            if (auto durable = file_->set_full_sync(true); !durable)
                return step_error("Could not begin the flush's write transaction", durable.error());
            if (auto begun = file_->control(Control::begin); !begun)
                return step_error("Could not begin the flush's write transaction", begun.error());
            Bytes key(flush_sentinel_key.begin(), flush_sentinel_key.end());
            CountChanges counts{};
            const std::uint8_t table = id(StorageTable::drive_mapping);
            auto written = is_counted(counted_.load(), table)
                               ? counted_put(*file_, table, key, {}, counts, "Could not write the sentinel",
                                             "Could not open the sentinel's table ")
                               : plain_put(*file_, table, key, {}, "Could not write the sentinel",
                                           "Could not open the sentinel's table ");
            if (written) written = write_count_changes(*file_, counts);
            if (!written) {
                rollback(*file_);
                return written;
            }
            if (during_flush_) during_flush_();
            if (auto done = file_->control(Control::commit); !done) {
                rollback(*file_);
                return step_error("Could not commit the flush", done.error());
            }
            return {};
        }();
        // Whatever step failed, the commits it was to put on disk are still
        // only in the log: the next flush tries again, even with nothing new
        // written in between. Set before the lock goes, so no flush waiting
        // for this one finds the flag clear.
        if (!synced) {
            dirty_.store(true);
            return std::unexpected(synced.error());
        }
        return true;
    }();
    if (!committed) return std::unexpected(committed.error());
    if (!*committed) return {};
    // The log is copied into the file here, off the writer's connection and at
    // most once a second, so batches and flushes rarely pay for it. A
    // checkpoint that cannot run now is tried at a later flush; the writer's
    // own automatic checkpoint stays as the bound on the log's size.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = last_checkpoint_.load();
    if (now - last >= std::chrono::steady_clock::duration(std::chrono::seconds(1)).count() &&
        last_checkpoint_.compare_exchange_strong(last, now)) {
        if (auto file = pooled_reader()) (void)(*file)->exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    return {};
}

Result<std::uint64_t> KvFileStore::count_entries(std::uint8_t table_id) const {
    if (is_counted(counted_.load(), table_id)) {
        auto file = reader();
        if (!file) return std::unexpected(file.error());
        {
            // The table itself must be there; its kept count alone does not say so.
            auto stmt = open_table(**file, table_id, TableSql::contains);
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind_blob(1, Bytes{});
            if (auto row = stmt->step(); !row) return step_error("Could not count the entries", row.error());
        }
        auto stmt = (*file)->prepare(read_count_sql);
        if (!stmt) return step_error("Could not count the entries", stmt.error());
        stmt->bind_int(1, table_id);
        auto row = stmt->step();
        if (!row) return step_error("Could not count the entries", row.error());
        if (*row) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->column_int(0)));
    }
    // The first count of a table: counted once on the writer, between
    // batches, and kept from then on by every write to it. A read never
    // waits for a running batch, so while one runs it is counted on a
    // reader instead, and kept from a later call.
    std::unique_lock lock(file_->mutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        auto file = reader();
        if (!file) return std::unexpected(file.error());
        auto stmt = open_table(**file, table_id, TableSql::count);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return step_error("Could not count the entries", row.error());
        return static_cast<std::uint64_t>(stmt->column_int(0));
    }
    if (auto begun = file_->control(Control::begin); !begun)
        return step_error("Could not begin a write transaction", begun.error());
    auto counted = [&]() -> Result<std::int64_t> {
        std::int64_t n = 0;
        {
            auto stmt = open_table(*file_, table_id, TableSql::count);
            if (!stmt) return std::unexpected(stmt.error());
            auto row = stmt->step();
            if (!row) return step_error("Could not count the entries", row.error());
            n = stmt->column_int(0);
        }
        if (auto kept = set_count(*file_, table_id, n); !kept) return std::unexpected(kept.error());
        return n;
    }();
    if (!counted) {
        rollback(*file_);
        return std::unexpected(counted.error());
    }
    if (auto committed = file_->control(Control::commit); !committed) {
        rollback(*file_);
        return step_error("Could not count the entries", committed.error());
    }
    // Left to the next flush like any commit: a count lost in a crash only
    // means the table is counted again, and no later commit outlives it.
    counted_.fetch_or(std::uint32_t{1} << table_id);
    return static_cast<std::uint64_t>(*counted);
}

}  // namespace velvary::zorbin::db
