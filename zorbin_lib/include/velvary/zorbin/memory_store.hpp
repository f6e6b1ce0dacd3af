#pragma once
// A store held in memory, for tests, fuzz targets and benchmarks that need no file.
// Commits are signed with the signer's key over a simple text of their
// changes and applied without rights or schema checks.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

class MemoryBackend final : public StorageBackend {
public:
    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override;
    Result<void> remove(std::uint8_t table_id, const Bytes& key) override;
    std::optional<Bytes> get(std::uint8_t table_id, const Bytes& key) const override;
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t table_id, const Bytes& prefix) const override;
    Result<void> apply(const std::vector<StorageOp>& ops) override;
    Result<void> flush() override;

    // Test hooks: how often flush ran, and a failure to give instead.
    int flushes = 0;
    std::optional<std::string> flush_error;
    std::optional<std::string> write_error;

private:
    std::map<std::pair<std::uint8_t, Bytes>, Bytes> entries_;
};

class MemoryStore final : public Storelike {
public:
    using Clock = std::function<std::int64_t()>;

    // With the ontology's own properties and classes already stored.
    MemoryStore();
    explicit MemoryStore(std::optional<std::string> base_url);

    std::optional<std::string> base_url() const override { return base_url_; }
    Result<Resource> get_resource(const Subject& subject) override;
    std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& subject) override;
    Result<void> add_resource_opts(const Resource& resource, bool check_required, bool update_index,
                                   bool overwrite_existing) override;
    Result<QueryResult> query(const Query& query) override;
    Result<void> apply_transaction(const std::vector<StorageOp>& ops) override;
    Result<void> remove_atom_from_index(const Subject& subject, std::string_view property, const Value& value,
                                        std::vector<StorageOp>& ops) override;
    Result<void> remove_from_search_index(std::string_view subject, std::vector<StorageOp>& ops) override;
    StorageBackend& backend() override { return *backend_; }
    void send_change(const ChangeNotice& notice) override;
    SharedLensRegistry& lens_registry() override { return lenses_; }
    bool keep_envelope_history() const override { return keep_history; }
    Result<Agent> require_agent() const override {
        if (agent) return *agent;
        return Storelike::require_agent();
    }
    // Validated by apply_changes like any store's commits, then kept in memory.
    Result<AppliedCommit> save_commit(const Commit& commit, const CommitApplyOptions& options) override;

    std::shared_ptr<MemoryBackend> shared_backend() const { return backend_; }
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    void subscribe(std::function<void(const ChangeNotice&)> listener) { listeners_.push_back(std::move(listener)); }
    // Stores a property definition (class Property) for tests.
    void add_property(std::string subject, const DataType& datatype, std::string shortname = "p");
    std::size_t size() const { return resources_.size(); }

    // Test hooks.
    std::vector<std::pair<Commit, CommitApplyOptions>> applied_commits;
    std::optional<std::string> refuse_writes;
    bool keep_history = false;
    // The store's own agent.
    std::optional<Agent> agent;

private:
    std::optional<std::string> base_url_;
    std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
    std::map<std::string, std::pair<Subject, PropVals>> resources_;
    SharedLensRegistry lenses_;
    std::vector<std::function<void(const ChangeNotice&)>> listeners_;
    Clock clock_;
};

}  // namespace velvary::zorbin
