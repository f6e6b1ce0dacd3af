#pragma once
// One open SQLite connection to the store file, used by one thread at a time
// under its mutex, with its prepared statements kept for the connection's
// life. SQL texts are built only from the fixed table names; every key and
// value is bound. The store keeps one writing connection and a few reading
// ones: in WAL mode a reader sees the last commit and never waits for the
// writer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velvary::zorbin::db {

class SqliteFile;

// A prepared statement, reset and unbound when the handle goes.
class Statement {
public:
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    void bind_blob(int index, std::span<const std::uint8_t> bytes);
    // Bound without a copy: the bytes must stay until the statement is
    // stepped and let go (a large value is then not held twice).
    void bind_blob_in_place(int index, std::span<const std::uint8_t> bytes);
    void bind_int(int index, std::int64_t value);
    // true: a row is there; false: done; an error: the connection's text.
    Result<bool> step();
    Bytes column_blob(int column) const;
    std::int64_t column_int(int column) const;
    std::string column_text(int column) const;

private:
    sqlite3_stmt* stmt_;
    sqlite3* db_;
};

// The statements each table gets, prepared once per connection.
enum class TableSql : std::uint8_t {
    get,
    insert,
    update,
    remove,
    contains,
    scan_from,
    scan_between,
    read_between,
    scan_all,
    first,
    clear,
    count,
    // A put of a key the table does not hold yet; nothing when it does.
    insert_new,
};
inline constexpr std::size_t table_sql_kinds = 13;

// Transaction control, prepared once instead of parsed per batch.
// begin_read: a deferred transaction that only reads, held across several
// reads so that they see one commit and take the file's locks once.
enum class Control : std::uint8_t { begin, commit, rollback, begin_read };

class SqliteFile {
public:
    // How long a connection waits for a lock SQLite itself takes (the WAL
    // index while another connection recovers or checkpoints it).
    static constexpr int busy_timeout_ms = 5000;

    // Opens or creates the file; an error carries SQLite's text.
    static Result<std::shared_ptr<SqliteFile>> open(const std::filesystem::path& path);
    // A further connection that only reads; the file must be a store already.
    static Result<std::unique_ptr<SqliteFile>> open_reader(const std::filesystem::path& path);
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    ~SqliteFile();

    std::mutex& mutex() const { return mutex_; }
    const std::filesystem::path& path() const { return path_; }
    // Runs statements without results (pragmas, schema).
    Result<void> exec(std::string_view sql);
    // The cached statement for the text; an error when it does not prepare
    // (for a table statement: the table is missing).
    Result<Statement> prepare(const std::string& sql);
    // The cached statement of one kind for one table (named by the caller).
    Result<Statement> prepare_table(std::uint8_t table_id, std::string_view table, TableSql kind);
    Result<void> control(Control what);
    // synchronous=FULL or NORMAL, set only when it changes.
    Result<void> set_full_sync(bool full);
    // Rows the last statement changed.
    int changes() const;
    std::string last_error() const;

private:
    SqliteFile(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
    Result<sqlite3_stmt*> prepare_raw(const std::string& sql);

    sqlite3* db_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    std::array<std::array<sqlite3_stmt*, table_sql_kinds>, 32> table_statements_{};
    std::array<sqlite3_stmt*, 4> control_statements_{};
    std::optional<bool> full_sync_;
};

}  // namespace velvary::zorbin::db
