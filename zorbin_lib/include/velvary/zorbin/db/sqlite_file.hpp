#pragma once
// One open SQLite connection to the store file, used by one thread at a time
// under its mutex, with its prepared statements kept per SQL text. SQL texts
// are built only from the fixed table names; every key and value is bound.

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

class SqliteFile {
public:
    // Opens or creates the file; an error carries SQLite's text.
    static Result<std::shared_ptr<SqliteFile>> open(const std::filesystem::path& path);
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    ~SqliteFile();

    std::mutex& mutex() const { return mutex_; }
    const std::filesystem::path& path() const { return path_; }
    // Runs statements without results (transaction control, pragmas).
    Result<void> exec(std::string_view sql);
    // The cached statement for the text; an error when it does not prepare
    // (for a table statement: the table is missing).
    Result<Statement> prepare(const std::string& sql);
    std::string last_error() const;

private:
    SqliteFile(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace velvary::zorbin::db
