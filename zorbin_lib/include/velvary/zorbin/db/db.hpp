#pragma once
// The database object: the one way the linked-data library reaches its store
// file. It holds the value-coding backend over the file, the store's agent
// and base URL, the per-subject write locks and its small metadata records.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/db/compaction.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// A write that reached the store, and what became of the flush after it: a
// failed flush does not undo the write, so it is reported beside it.
struct WriteReport {
    std::optional<ZorbinError> flush_error;
    bool durable() const { return !flush_error.has_value(); }
};

// The held lock of one key; releasing the handle releases the lock.
class SubjectLock {
public:
    explicit SubjectLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

private:
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
};

class Db;

// The resources of resources_v3 in key order, one at a time. A record that
// cannot be read is handed out as its error, and the scan ends there.
class ResourceScan {
public:
    ResourceScan(std::vector<Result<KeyValue>> entries, bool include_external, std::optional<std::string> base_url)
        : entries_(std::move(entries)), include_external_(include_external), base_url_(std::move(base_url)) {}
    // Nothing at the end.
    std::optional<Result<Resource>> next();

private:
    std::vector<Result<KeyValue>> entries_;
    std::size_t at_ = 0;
    bool include_external_;
    std::optional<std::string> base_url_;
    bool stopped_ = false;
};

class Db {
public:
    // Wraps the backend in the value coding.
    Db(std::filesystem::path store_dir, std::shared_ptr<StorageBackend> backend, std::optional<std::string> base_url);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const std::filesystem::path& store_dir() const { return store_dir_; }
    // The coded backend every operation of the database goes through.
    StorageBackend& backend() const { return *backend_; }
    std::weak_ptr<StorageBackend> weak_backend() const { return backend_; }
    Result<void> flush() { return backend_->flush(); }
    void begin_batch() { backend_->begin_batch(); }
    Result<void> commit_batch() { return backend_->commit_batch(); }

    // Metadata.
    std::optional<std::string> get_active_drive() const;
    Result<WriteReport> set_active_drive(std::string_view drive);
    Result<std::optional<std::string>> get_defaults_fingerprint() const;
    Result<void> set_defaults_fingerprint(std::span<const std::uint8_t> fingerprint);
    Result<WriteReport> save_compaction_record(const CompactionRecord& record);

    // Agent, base URL and subjects.
    // "No agent set. Call db.setup() or db.load_agent_from_secret() first."
    Result<Agent> require_agent() const;
    void set_agent(Agent agent);
    std::optional<std::string> base_url() const { return base_url_; }
    Subject parse_subject(std::string_view text) const;
    bool has_propvals_for_url(std::string_view subject) const;

    // Blocks until the key's lock is free; holders of different keys do not wait for each other.
    SubjectLock lock_subject(std::string_view key);
    // Entries in the lock table (idle ones are pruned past 1024).
    std::size_t lock_entries() const;

    // The current lenses; a copy readers keep while the registry changes.
    std::shared_ptr<const LensRegistry> lens_registry() const { return lenses_.snapshot(); }
    // The same, but only when at least one lens is active.
    std::shared_ptr<const LensRegistry> active_lens_registry() const;
    SharedLensRegistry& lenses() { return lenses_; }

    // Stored resource records.
    Result<PropVals> get_propvals(std::span<const std::uint8_t> key) const;
    Result<std::pair<std::string, PropVals>> get_propvals_by_subject(std::string_view text) const;
    std::optional<Bytes> get_crdt_snapshot(std::string_view text) const;
    std::optional<std::string> get_did_mapping(std::string_view text) const;
    Result<Resource> load_resource(std::string_view subject) const;
    ResourceScan all_resources(bool include_external) const;
    std::uint64_t resource_loads() const { return resource_loads_.load(); }

private:
    std::filesystem::path store_dir_;
    std::shared_ptr<StorageBackend> backend_;
    std::optional<std::string> base_url_;
    mutable std::mutex agent_mutex_;
    std::optional<Agent> agent_;
    mutable std::mutex locks_mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
    mutable std::atomic<std::uint64_t> resource_loads_{0};
    SharedLensRegistry lenses_;
};

// Why the creation of a did subject without a parent is allowed.
inline constexpr std::string_view did_without_parent_error = "DID without a parent can be created";

// Opens the store file in store_dir and builds the database over it; when the
// opening compacted the file, the record goes to "store_compaction_last"
// (a failure to keep it is logged, not fatal). The caller initialises the
// database and then starts its durable-flush thread.
Result<std::unique_ptr<Db>> open_db(const std::filesystem::path& store_dir, const std::filesystem::path& file,
                                    const CompactionOptions& options, std::optional<std::string> base_url = std::nullopt);

// Starts the "durable-flush" thread over the database's backend.
void spawn_durable_flush_thread(const Db& db, std::chrono::nanoseconds interval);

// Appends the writes of a resource: its record in resources_v3 (did:qv:
// subjects in zorbin: form, loroUpdate left out except for commits) and,
// for a did subject with a drive, its did_mapping.
Result<void> push_resource_write_ops(const Db& db, const Resource& resource, std::vector<StorageOp>& ops);
// A stored record as a resource; nothing for an external subject when those are left out.
Result<std::optional<Resource>> resource_from_stored(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> value, bool include_external,
                                                     const std::optional<std::string>& base_url);

}  // namespace velvary::zorbin::db
