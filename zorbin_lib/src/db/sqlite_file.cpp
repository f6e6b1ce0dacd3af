#include "velvary/zorbin/db/sqlite_file.hpp"

#include <sqlite3.h>

namespace velvary::zorbin::db {

namespace {
// A zero-length blob must be bound with a pointer, or SQLite stores NULL.
const std::uint8_t empty_blob = 0;
}  // namespace

Statement::~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    const void* data = bytes.empty() ? &empty_blob : bytes.data();
    sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
}

void Statement::bind_int(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
}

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

Result<std::shared_ptr<SqliteFile>> SqliteFile::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(std::move(text));
    }
    sqlite3_extended_result_codes(db, 1);
    std::shared_ptr<SqliteFile> file(new SqliteFile(db, path));
    // WAL keeps a commit that skipped the disk sync consistent after a crash;
    // this is also the first read of the file, so a file that is not a store fails here.
    if (auto mode = file->exec("PRAGMA journal_mode=WAL"); !mode) return std::unexpected(mode.error());
    return file;
}

SqliteFile::~SqliteFile() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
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

Result<Statement> SqliteFile::prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return Statement(found->second, db_);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite3_errmsg(db_));
    }
    statements_.emplace(sql, stmt);
    return Statement(stmt, db_);
}

std::string SqliteFile::last_error() const { return sqlite3_errmsg(db_); }

}  // namespace velvary::zorbin::db
