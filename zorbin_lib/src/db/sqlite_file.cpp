/*
 * Wraps an SQLite connection and its prepared statements, turning SQLite's error codes into Result
 * values. SqliteFile prepares each statement once, keeps it in one of three caches and lends it
 * out as a Statement, which is bound, stepped, read and then reset by its destructor. Two live
 * Statements for the same SQL would share bindings and position, so one has to end before the next
 * begins. Connections are opened without SQLite's own mutex, so callers must keep two threads from
 * using one at once.
 */
#include "velvary/zorbin/db/sqlite_file.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdlib>

namespace velvary::zorbin::db {

namespace {
// A zero-length blob must be bound with a pointer, or SQLite stores NULL.
const std::uint8_t empty_blob = 0;
}  // namespace

// The statement is reset, not finalized, because the file's cache still owns it. Resetting ends an
// unfinished scan, which would otherwise hold its read transaction open, and clearing the bindings
// drops pointers left by bind_blob_in_place.
Statement::~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    const void* data = bytes.empty() ? &empty_blob : bytes.data();
    sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
}

// SQLite keeps the pointer instead of a copy, so the bytes must stay alive and unchanged until
// this Statement is destroyed or the parameter is bound again.
void Statement::bind_blob_in_place(int index, std::span<const std::uint8_t> bytes) {
    const void* data = bytes.empty() ? &empty_blob : bytes.data();
    sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_STATIC);
}

void Statement::bind_int(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

// True means a row is ready for the column readers, false that the statement has finished.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
}

// The bytes are copied because SQLite's pointer is valid only until the next step or reset. NULL
// and a zero-length blob both come back empty.
Bytes Statement::column_blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return {};
    return Bytes(data, data + size);
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text) : std::string();
}

namespace {

Result<sqlite3*> open_connection(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed,
        // so the text is copied first. The handle is null only when SQLite could not allocate it.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(std::move(text));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, SqliteFile::busy_timeout_ms);
    return db;
}

}  // namespace

Result<std::shared_ptr<SqliteFile>> SqliteFile::open(const std::filesystem::path& path) {
    auto db = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return std::unexpected(db.error());
    std::shared_ptr<SqliteFile> file(new SqliteFile(*db, path));
    // WAL keeps a commit that skipped the disk sync consistent after a crash
    // and lets readers go on while a batch is written; this is also the first
    // read of the file, so a file that is not a store fails here.
    if (auto mode = file->exec("PRAGMA journal_mode=WAL"); !mode) return std::unexpected(mode.error());
    return file;
}

// Without the create flag a missing file is an error here. The journal mode is not set again,
// since WAL mode is recorded in the file itself.
Result<std::unique_ptr<SqliteFile>> SqliteFile::open_reader(const std::filesystem::path& path) {
    auto db = open_connection(path, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    return std::unique_ptr<SqliteFile>(new SqliteFile(*db, path));
}

SqliteFile::~SqliteFile() {
    // Statements go before the connection, because sqlite3_close_v2 keeps a connection alive while
    // any remain. Slots never filled are null, which sqlite3_finalize ignores.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    for (auto& kinds : table_statements_)
        for (sqlite3_stmt* stmt : kinds) sqlite3_finalize(stmt);
    for (sqlite3_stmt* stmt : control_statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

Result<void> SqliteFile::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

Result<sqlite3_stmt*> SqliteFile::prepare_raw(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite3_errmsg(db_));
    }
    return stmt;
}

// The exact text is the key, so values belong in bindings; written into the text, each new value
// would add another cached statement.
Result<Statement> SqliteFile::prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return Statement(found->second, db_);
    auto stmt = prepare_raw(sql);
    if (!stmt) return std::unexpected(stmt.error());
    statements_.emplace(sql, *stmt);
    return Statement(*stmt, db_);
}

namespace {

// SQLite cannot bind a table name, so it is written into the text. ?1 is the key or lower bound,
// and the upper bound is exclusive: from 'a' to 'c' gives keys 'a' and 'b' but not 'c'.
std::string table_sql(std::string_view table, TableSql kind) {
    switch (kind) {
        case TableSql::get: return fmt::format("SELECT v FROM \"{}\" WHERE k = ?1", table);
        case TableSql::insert:
            return fmt::format("INSERT INTO \"{}\"(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                               table);
        case TableSql::update: return fmt::format("UPDATE \"{}\" SET v = ?2 WHERE k = ?1", table);
        case TableSql::remove: return fmt::format("DELETE FROM \"{}\" WHERE k = ?1", table);
        case TableSql::contains: return fmt::format("SELECT 1 FROM \"{}\" WHERE k = ?1", table);
        case TableSql::scan_from: return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 ORDER BY k", table);
        case TableSql::scan_between:
            return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 AND k < ?2 ORDER BY k", table);
        case TableSql::read_between:
            return fmt::format("SELECT k, v FROM \"{}\" WHERE k >= ?1 AND k < ?2 ORDER BY k LIMIT ?3", table);
        case TableSql::scan_all: return fmt::format("SELECT k, v FROM \"{}\" ORDER BY k", table);
        case TableSql::first: return fmt::format("SELECT k, v FROM \"{}\" ORDER BY k LIMIT 1", table);
        case TableSql::clear: return fmt::format("DELETE FROM \"{}\"", table);
        case TableSql::count: return fmt::format("SELECT count(*) FROM \"{}\"", table);
        case TableSql::insert_new:
            return fmt::format("INSERT INTO \"{}\"(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO NOTHING", table);
    }
    std::abort();
}

}  // namespace

Result<Statement> SqliteFile::prepare_table(std::uint8_t table_id, std::string_view table, TableSql kind) {
    if (table_id >= table_statements_.size()) return prepare(table_sql(table, kind));
    // Once filled, the slot is used without looking at the table name, so a table_id must always
    // come with the same table.
    sqlite3_stmt*& slot = table_statements_[table_id][static_cast<std::size_t>(kind)];
    if (!slot) {
        auto stmt = prepare_raw(table_sql(table, kind));
        if (!stmt) return std::unexpected(stmt.error());
        slot = *stmt;
    }
    return Statement(slot, db_);
}

Result<void> SqliteFile::control(Control what) {
    // The order must match the values of Control, which index this array. BEGIN IMMEDIATE takes
    // the write lock at once, so a conflict with another writer shows here and not midway through
    // a batch; BEGIN DEFERRED waits for the first access.
    static constexpr std::string_view texts[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", "BEGIN DEFERRED"};
    sqlite3_stmt*& slot = control_statements_[static_cast<std::size_t>(what)];
    if (!slot) {
        auto stmt = prepare_raw(std::string(texts[static_cast<std::size_t>(what)]));
        if (!stmt) return std::unexpected(stmt.error());
        slot = *stmt;
    }
    Statement stmt(slot, db_);
    if (auto done = stmt.step(); !done) return std::unexpected(done.error());
    return {};
}

Result<void> SqliteFile::set_full_sync(bool full) {
    if (full_sync_ == full) return {};
    if (auto set = exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"); !set) {
        full_sync_.reset();
        return set;
    }
    full_sync_ = full;
    return {};
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE on this connection, so read it
// before running another.
int SqliteFile::changes() const { return sqlite3_changes(db_); }

std::string SqliteFile::last_error() const { return sqlite3_errmsg(db_); }

}  // namespace velvary::zorbin::db
