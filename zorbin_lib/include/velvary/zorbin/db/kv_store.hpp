#pragma once
// The storage backend on the store file: one SQLite database in WAL mode,
// each table a WITHOUT ROWID table of BLOB keys and values, so keys of any
// length order byte by byte. Ordinary batches commit without waiting for the
// disk (synchronous=NORMAL); flush commits a sentinel with synchronous=FULL,
// which puts that commit and every earlier one on disk. A flush that finds
// another one syncing waits for it, so a flush answers only once every
// commit made before it was called is on disk.
//
// Writes go through one connection, one batch at a time; reads take a
// connection of their own from a small pool, so a read answers from the
// last commit while a batch is being written. The file belongs to one
// process: an exclusive lock on "<file>.lock" beside it is held for as long
// as the store is open, and an opening from another process fails as
// "already open".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velvary/zorbin/db/compaction.hpp"
#include "velvary/zorbin/db/sqlite_file.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class KvFileStore final : public StorageBackend {
public:
    struct Opened;

    // Creates or opens the file, runs the startup compaction, makes sure every
    // table exists and drops the tables of older versions. A path the
    // database cannot take (check_store_file_path) fails before anything is
    // made; a file that holds something and fails to open is reported as
    // "Could not open the store file at ...", the making of a new one as
    // "Could not create the store file at ...".
    static Result<Opened> new_file(const std::filesystem::path& path, const CompactionOptions& options);
    // The same with the clock the compaction record takes its time from.
    static Result<Opened> new_file(const std::filesystem::path& path, const CompactionOptions& options,
                                   const WallClock& clock);

    // The lock on the file beside the store, held while it lives. Openings
    // of one store in one process share it.
    class FileLock;

    KvFileStore(std::shared_ptr<SqliteFile> file, std::shared_ptr<FileLock> lock = nullptr);
    ~KvFileStore() override;

    std::optional<Bytes> get(std::uint8_t table_id, const Bytes& key) const override;
    Result<std::optional<Bytes>> read(std::uint8_t table_id, const Bytes& key) const override;
    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override;
    Result<void> remove(std::uint8_t table_id, const Bytes& key) override;
    Result<bool> contains_key(std::uint8_t table_id, const Bytes& key) const override;
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t table_id, const Bytes& prefix) const override;
    std::vector<Result<KeyValue>> scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             bool reverse) const override;
    Result<std::vector<KeyValue>> read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             std::uint64_t limit) const override;
    std::vector<Result<KeyValue>> scan_table(std::uint8_t table_id) const override;
    Result<std::optional<KeyValue>> first_entry(std::uint8_t table_id) const override;
    Result<void> clear_table(std::uint8_t table_id) override;
    Result<void> apply(const std::vector<StorageOp>& ops) override;
    Result<void> flush() override;
    void begin_batch() override;
    Result<void> commit_batch() override;
    Result<std::uint64_t> count_entries(std::uint8_t table_id) const override;
    // A reader connection held by this thread in one read transaction: the
    // thread's reads go to it until the view goes.
    std::unique_ptr<ReadView> read_view() const override;

    // Whether a commit since the last flush still waits for the disk.
    bool dirty() const { return dirty_.load(); }
    const std::shared_ptr<SqliteFile>& file() const { return file_; }
    // Called on the writing thread inside each batch's transaction, after
    // its last write and before its commit (to watch readers meanwhile).
    void set_before_commit(std::function<void()> hook);
    // Called on the flushing thread inside each flush's durable transaction,
    // after the sentinel and before its commit, with the writer's lock held
    // (to hold a flush in the middle of its sync).
    void set_during_flush(std::function<void()> hook);

private:
    struct PendingBatch {
        std::vector<StorageOp> ops;
        std::map<std::pair<std::uint8_t, Bytes>, std::optional<Bytes>> overlay;
    };

    Result<void> write_ops(const std::vector<StorageOp>& ops);
    std::vector<Result<KeyValue>> scan(std::uint8_t table_id, const Bytes& start, const std::optional<Bytes>& end) const;

    // A reading connection lent out for one read and given back after it,
    // or the one a view of the reading thread holds, borrowed.
    class Reader {
    public:
        Reader(const KvFileStore& store, std::unique_ptr<SqliteFile> file)
            : store_(&store), owned_(std::move(file)), file_(owned_.get()) {}
        explicit Reader(SqliteFile& held) : file_(&held) {}
        Reader(Reader&&) = default;
        ~Reader();
        SqliteFile& operator*() const { return *file_; }
        SqliteFile* operator->() const { return file_; }

    private:
        const KvFileStore* store_ = nullptr;
        std::unique_ptr<SqliteFile> owned_;
        SqliteFile* file_ = nullptr;
    };
    class View;
    Result<Reader> reader() const;
    // A connection from the pool (or a new one), never a view's.
    Result<Reader> pooled_reader() const;

    // Declared first, so the lock goes only after every connection closed.
    std::shared_ptr<FileLock> lock_;
    std::shared_ptr<SqliteFile> file_;
    mutable std::mutex readers_mutex_;
    mutable std::vector<std::unique_ptr<SqliteFile>> readers_;
    std::function<void()> before_commit_;
    std::function<void()> during_flush_;
    mutable std::mutex pending_mutex_;
    std::optional<PendingBatch> pending_;
    std::atomic<bool> dirty_{false};
    // The tables whose entry count is kept (a bit per table id): those
    // counted once, which every write to them keeps up to date after.
    mutable std::atomic<std::uint32_t> counted_{0};
    // When a flush last checkpointed the log (steady clock ticks).
    std::atomic<std::int64_t> last_checkpoint_{0};
};

struct KvFileStore::Opened {
    std::shared_ptr<KvFileStore> store;
    CompactionOutcome compaction;
};

// Whether the database can open a store file at this path: its full path
// (made absolute, links resolved) must leave SQLite room for the names of
// the files it keeps beside it. The error names that path and the limit.
Result<void> check_store_file_path(const std::filesystem::path& path);

// The first key after every key that begins with prefix; none when the
// prefix is empty or all 0xFF.
std::optional<Bytes> prefix_upper_bound(const Bytes& prefix);

}  // namespace velvary::zorbin::db
