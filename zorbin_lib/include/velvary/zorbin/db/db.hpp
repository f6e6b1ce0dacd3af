#pragma once
// The database object: the one way the linked-data library reaches its store
// file, and the face its callers see of the parts it is made of, each owning
// its own state:
// - the storage core (storage_core.hpp): the coded backend over the file and
//   the one writer every write goes through;
// - the index hooks (index_hooks.hpp): the query and search indexes' part in writes;
// - the query engine (query_engine.hpp);
// - the registries (registries.hpp: class extenders, endpoints, lenses), the
//   watched queries (watched.hpp), the remote fetcher (remote_fetch.hpp) and
//   the change listeners (change_channel.hpp).
// What the database keeps itself is the store's agent, base URL and clock,
// and the commit observer and drive admission, which only commits read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/class_extender.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/db/change_channel.hpp"
#include "velvary/zorbin/db/compaction.hpp"
#include "velvary/zorbin/db/definition_cache.hpp"
#include "velvary/zorbin/db/index_hooks.hpp"
#include "velvary/zorbin/db/query_engine.hpp"
#include "velvary/zorbin/db/registries.hpp"
#include "velvary/zorbin/db/remote_fetch.hpp"
#include "velvary/zorbin/db/storage_core.hpp"
#include "velvary/zorbin/db/watched.hpp"
#include "velvary/zorbin/db/write_lane.hpp"
#include "velvary/zorbin/endpoints.hpp"
#include "velvary/zorbin/hierarchy.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/query/watched_queries.hpp"
#include "velvary/zorbin/removal.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/resource_response.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// A write that reached the store, and what became of the flush after it: a
// failed flush does not undo the write, so it is reported beside it.
struct WriteReport {
    std::optional<ZorbinError> flush_error;
    bool durable() const { return !flush_error.has_value(); }
};

class Db;

// A stored trigger whose query has the filter digest looked for.
struct FoundTrigger {
    std::string drive;
    std::string plugin;
    bool on_enter = false;
    bool on_leave = false;
};

// Where subjects are rebased and did subjects fetched from when the database has no base URL.
inline constexpr std::string_view default_base_url = "http://localhost";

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

class Db final : public Storelike {
public:
    // Wraps the backend in the value coding.
    Db(std::filesystem::path store_dir, std::shared_ptr<StorageBackend> backend, std::optional<std::string> base_url);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const std::filesystem::path& store_dir() const { return store_dir_; }
    // The coded backend every operation of the database goes through.
    // Writes through it take the writer's turn (storage_core.hpp).
    StorageBackend& backend() const { return storage_.backend(); }
    StorageBackend& backend() override { return storage_.backend(); }
    std::weak_ptr<StorageBackend> weak_backend() const { return storage_.weak_backend(); }
    Result<void> flush() { return storage_.backend().flush(); }
    void begin_batch() { storage_.backend().begin_batch(); }
    Result<void> commit_batch() { return storage_.backend().commit_batch(); }

    // Metadata.
    std::optional<std::string> get_active_drive() const;
    Result<WriteReport> set_active_drive(std::string_view drive);
    Result<std::optional<std::string>> get_defaults_fingerprint() const;
    Result<void> set_defaults_fingerprint(std::span<const std::uint8_t> fingerprint);
    Result<WriteReport> save_compaction_record(const CompactionRecord& record);

    // Agent, base URL and subjects.
    // "No agent set. Call db.setup() or db.load_agent_from_secret() first."
    Result<Agent> require_agent() const override;
    void set_agent(Agent agent);
    std::optional<std::string> base_url() const override { return base_url_; }
    Subject parse_subject(std::string_view text) const;
    // A subject as the write path needs it: parsed against the base URL, its
    // storage key, and that key as a subject. The records and index entries
    // of one commit name the same few subjects many times; each is parsed once.
    struct KeyedSubject {
        Subject parsed;
        std::string key;
        Subject keyed;
    };
    KeyedSubject keyed_subject(const Subject& subject) const;
    bool has_propvals_for_url(std::string_view subject) const;

    // The one writer's turn, held for the whole of one write (write_lane.hpp).
    WriteLane::Turn write_turn() { return storage_.turn(); }
    // Writes running or waiting for their turn.
    std::size_t writers() const { return storage_.writers(); }
    // Writes that went through so far (storage_core.hpp).
    std::uint64_t writes_done() const { return storage_.writes(); }

    // The current lenses; snapshot() gives a copy readers keep while the registry changes.
    SharedLensRegistry& lens_registry() override { return registries_.lenses(); }
    // The current lenses, but only when at least one lens is active.
    std::shared_ptr<const LensRegistry> active_lens_registry() const;
    SharedLensRegistry& lenses() { return registries_.lenses(); }

    // Class extenders, endpoints and lenses (registries.hpp).
    Registries& registries() { return registries_; }
    // Replaced as a whole at start-up.
    Result<void> set_class_extenders(std::vector<ClassExtender> extenders) {
        registries_.set_class_extenders(std::move(extenders));
        return {};
    }
    std::vector<ClassExtender> class_extenders() const { return registries_.class_extenders(); }
    // Stored lenses that failed to activate, each once, in the order they failed.
    std::vector<std::string> inactive_lenses() const { return registries_.inactive_lenses(); }
    void mark_lens_inactive(std::string_view subject) { registries_.mark_lens_inactive(subject); }
    void mark_lens_active(std::string_view subject) { registries_.mark_lens_active(subject); }

    // Stored resource records.
    Result<PropVals> get_propvals(std::span<const std::uint8_t> key) const;
    Result<std::pair<std::string, PropVals>> get_propvals_by_subject(std::string_view text) const;
    std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& subject) override;
    std::optional<Bytes> get_crdt_snapshot(std::string_view text) const;
    std::optional<std::string> get_did_mapping(std::string_view text) const;
    Result<Resource> load_resource(std::string_view subject) const;
    ResourceScan all_resources(bool include_external) const;
    std::uint64_t resource_loads() const { return resource_loads_.load(); }

    // Reading (db_read.cpp). get_resource serves a stored resource (brought up
    // to date from its stored snapshot), else an agent subject's own
    // resource, else a copy fetched from the server that owns the subject.
    Result<Resource> get_resource(const Subject& subject) override;
    // The stored resource as get_resource serves it, and nothing else: a
    // subject not stored is "Resource not found. <subject> is not held here".
    Result<Resource> get_held_resource(const Subject& subject) override;
    // The stored record only: no agent resolution, no fetch.
    Result<Resource> get_resource_local(std::string_view subject) const { return load_resource(subject); }
    // A fetch for URL subjects; "Resource not found. Failed to retrieve locally: '<subject>'" for the rest.
    Result<Resource> fetch_or_not_found(std::string_view subject, const std::optional<Agent>& agent);
    std::uint64_t resource_gets() const { return resource_gets_.load(); }
    // Whether resources_v3 holds the subject (in its zorbin: form); a failing read counts as absent.
    bool has_resource(std::string_view subject) const;

    // Fetching remote resources (remote_fetch.cpp). Without a fetcher nothing is fetched.
    void set_fetcher(std::shared_ptr<RemoteFetcher> fetcher) { remote_.set_fetcher(std::move(fetcher)); }
    // The program's HTTP client for posting commits (else the fetcher's);
    // without either, a post fails and nothing is sent.
    void set_http_runtime(std::shared_ptr<net::HttpRuntime> http) { remote_.set_http_runtime(std::move(http)); }
    std::shared_ptr<net::HttpRuntime> http_runtime() const override { return remote_.http_runtime(); }
    // Fetches the subject from the server that owns it and stores it, then
    // the further resources of the answer that server owns. Asked for by a
    // commit's checks, it lets the commit's turn go while the server answers
    // (db_commit.cpp).
    Result<Resource> fetch_remote_resource(std::string_view subject, const std::optional<Agent>& agent);
    // Fetches and parses, storing nothing.
    Result<FetchedResources> fetch_resource(std::string_view subject, const std::optional<Agent>& agent) {
        return remote_.fetch(*this, subject, agent, clock_);
    }

    // Commits (db_commit.cpp): validated by apply_changes and stored in one
    // batch under the subject lock, all or nothing.
    Result<AppliedCommit> save_commit(const Commit& commit, const CommitApplyOptions& options) override;
    // The clock commits are checked against; set before the database is shared.
    void set_clock(MillisClock clock) { clock_ = std::move(clock); }
    const MillisClock& clock() const { return clock_; }
    // Listeners of change notices, called after the write that caused them.
    void subscribe(std::function<void(const ChangeNotice&)> listener) { changes_.subscribe(std::move(listener)); }

    // Listeners of members entering or leaving watched queries.
    void subscribe_members(std::function<void(const MembersChange&)> listener) {
        changes_.subscribe_members(std::move(listener));
    }

    // Around a commit's write (commit_hooks.cpp). The class extenders' hooks
    // in their order: a failing before-hook refuses the commit; after-hook
    // failures are logged. root: the drive-scope root found, reused after.
    Result<void> run_before_commit(const AppliedCommit& applied, std::optional<std::string>& root);
    void run_after_commit(const AppliedCommit& applied, const std::optional<std::string>& root);
    // Called with every applied commit after its notices; none by default.
    // The observer and the drive admission are read only by commits, in the
    // writer's turn, and set in a turn of their own: the writer orders them,
    // so they need no lock.
    void set_commit_observer(std::function<void(const AppliedCommit&)> observer);
    // In the commit's turn.
    void notify_commit_observer(const AppliedCommit& applied);
    // The component asked about commits' drives, in place of the built-in
    // one that admits every drive.
    void set_drive_admission(std::shared_ptr<DrivePolicy> admission);
    // In the commit's turn.
    DrivePolicy& drive_policy() override;

    // Whole resources (resource_writes.cpp), each under its subject lock and
    // in one write transaction with its index entries.
    Result<void> add_resource_opts(const Resource& resource, bool check_required, bool update_index,
                                   bool overwrite_existing) override;
    // What a write of a whole resource does with the record's document history.
    enum class HistoryUpkeep : std::uint8_t {
        // The caller writes it (the sync's import, which knows what it took).
        by_caller,
        // A document other than the stored one starts it again from its own
        // whole snapshot; the stored one written back leaves it as it is.
        follow_document,
    };
    // Appends every write of one resource to the batch; with no snapshot given it is made from the resource.
    Result<void> collect_resource_write(const std::optional<Bytes>& snapshot, const Resource& resource,
                                        std::vector<StorageOp>& batch, bool check_required, bool update_index,
                                        bool overwrite_existing, HistoryUpkeep history = HistoryUpkeep::by_caller);
    // The resource and its tree, tombstones and notices after the write.
    Result<std::vector<RemovedResource>> remove_resource(const Subject& subject);

    // Atom indexes (atom_indexes.cpp): only append to the batch.
    Result<void> add_atom_to_index(const Atom& atom, const Resource& resource, std::vector<StorageOp>& batch);
    Result<void> remove_atom_from_index(const Atom& atom, const Resource& resource, std::vector<StorageOp>& batch);
    Result<void> remove_atom_from_index(const Subject& subject, std::string_view property, const Value& value,
                                        std::vector<StorageOp>& ops) override;
    Result<void> remove_from_search_index(std::string_view subject, std::vector<StorageOp>& ops) override;
    // Writes the batch through write_batch without an origin.
    Result<void> apply_transaction(std::vector<StorageOp>& batch);
    Result<void> apply_transaction(const std::vector<StorageOp>& ops) override;
    // The same for a batch the caller is done with: its values are coded in
    // place and go to the file without a copy (a large history entry is not
    // held twice).
    Result<void> apply_transaction(std::vector<StorageOp>&& batch);
    // The core properties the commit's added atoms left out.
    Result<void> index_core_properties(const std::vector<Atom>& added, const Resource& resource,
                                       std::vector<StorageOp>& batch);
    Result<void> index_last_commit(const std::vector<Atom>& added, const std::vector<Atom>& removed,
                                   const std::optional<Resource>& old_resource, const Resource& resource,
                                   std::vector<StorageOp>& batch);
    // Every stored resource's atoms indexed again, one transaction each; clears nothing.
    Result<void> build_index(bool include_external);

    // Plugin trigger events appended for the batch's net members changes, the
    // batch written in one transaction, then the members notices
    // (plugin_trigger_events.cpp).
    // With take_values the batch's values may be coded in place or let go.
    Result<void> write_batch(std::vector<StorageOp>& batch, const std::optional<std::string>& origin,
                             bool take_values = false);

    // The query and search indexes' part in writes.
    void set_index_hooks(std::shared_ptr<IndexHooks> hooks) { hooks_.set(std::move(hooks)); }
    std::shared_ptr<IndexHooks> index_hooks() const { return hooks_.get(); }

    Result<QueryResult> query(const Query& query) override { return engine_.query(query); }
    void send_change(const ChangeNotice& notice) override { changes_.send(notice); }
    void send_members_change(const MembersChange& change) const { changes_.send_members(change); }

    // Extended reads, class extenders and endpoints (db_extended.cpp).
    // An endpoint's path answers first; then the stored resource, if the
    // agent may read it, as the first matching extender serves it.
    Result<ResourceResponse> get_resource_extended(const Subject& subject, bool skip_dynamic,
                                                   const ForAgent& for_agent);
    // Replaces a registered extender of the same name and puts it last.
    Result<void> register_class_extender(ClassExtender extender);
    // Endpoints answer in the order registered.
    void register_endpoint(Endpoint endpoint);
    Result<ResourceResponse> call_endpoint(std::string_view subject, const ForAgent& for_agent);

    // Removal and lenses (db_removal.cpp). The removal only appends to ops and removed.
    Result<void> collect_resource_removal(const Subject& subject, std::vector<StorageOp>& ops,
                                          std::vector<RemovedResource>& removed,
                                          const std::optional<Subject>& drive);
    // The lens when the resource is a valid one (now active), else nothing and it is listed inactive.
    std::optional<Lens> try_activate_lens(const Resource& lens);
    // Rewrites every stored resource that carries the lens's source or target
    // property, each with its stored snapshot, one transaction each.
    void backfill_lens(const Lens& lens);
    // After a resource was written (lens_upkeep.cpp): a lens resource is
    // activated and backfilled; a did property may complete a lens listed
    // inactive. Never fails.
    void lens_upkeep(const Resource& resource);
    // A destroyed lens: out of the registry and off the inactive list.
    void deactivate_lens(std::string_view subject);

    // Queries (query_engine.hpp).
    QueryEngine& query_engine() { return engine_; }
    Result<QueryResult> query_atoms(const Query& query) { return engine_.query_atoms(query); }
    // The members of the unpaged base query that pass the expression filters.
    Result<std::vector<std::string>> query_with_expressions(const Query& query) {
        return engine_.query_with_expressions(query);
    }
    QueryMember load_query_member(const Subject& member, const Query& query, RightsCache& rights) {
        return engine_.load_query_member(member, query, rights);
    }
    // Watched queries (db_watched.cpp): filters whose members index every
    // write keeps current, stored in watched_queries_v5 and cached by drive.
    Result<void> register_watched_query(QueryFilter filter);
    // Rebuilds the cache from the table; bad entries are skipped with a warning.
    void populate_watched_queries_cache();
    std::vector<FilterHandle> watched_queries_for_key(std::string_view drive, std::string_view property) const;
    std::vector<FilterHandle> scan_watched_queries(std::string_view property) const;
    std::shared_ptr<const WatchedQueryCache> watched_queries() const;
    void map_query_drive(const QueryFilter& filter);
    // A local identifier's resource lies in the filter's drive when its own drive is the mapped one.
    bool resource_in_query_drive(const QueryFilter& filter, const Resource& resource) const;

    // The indexed path: members from members_index_v6, built on a filter's first use.
    Result<QueryResult> query_indexed(const Query& query) { return engine_.query_indexed(query); }
    Result<QueryResult> query_sorted_indexed(const Query& query, const QueryFilter& filter) {
        return engine_.query_sorted_indexed(query, filter);
    }

    // Aggregates over every member of the query.
    Result<std::vector<AggregateResult>> query_aggregates(const Query& query) {
        return engine_.query_aggregates(query);
    }

protected:
    DefinitionCache* definition_cache() override { return storage_.definitions(); }

private:
    IndexAtom normalised(IndexAtom atom) const;
    // The stored record of a parsed subject, brought up to date from its
    // snapshot; nothing when it is not stored (db_read.cpp).
    std::optional<Resource> stored_resource(const Subject& parsed);
    // The replay test and apply_changes of a commit, in the writer's turn,
    // the turn let go while a resource they need is fetched (db_commit.cpp).
    Result<AppliedCommit> checked_commit(const Commit& commit, const CommitApplyOptions& options,
                                         std::optional<WriteLane::Turn>& turn);

    // The storage core first: every other part reaches the file through it.
    StorageCore storage_;
    std::filesystem::path store_dir_;
    std::optional<std::string> base_url_;
    // Read by any request; the one lock the database keeps itself.
    mutable std::mutex agent_mutex_;
    std::optional<Agent> agent_;
    MillisClock clock_ = system_now_millis;
    mutable std::atomic<std::uint64_t> resource_loads_{0};
    std::atomic<std::uint64_t> resource_gets_{0};
    Registries registries_;
    WatchedQueries watched_;
    RemoteResources remote_;
    ChangeChannel changes_;
    IndexHookSlot hooks_;
    QueryEngine engine_{*this};
    // In the writer's turn only (see set_commit_observer).
    std::function<void(const AppliedCommit&)> commit_observer_;
    std::vector<std::shared_ptr<DrivePolicy>> admissions_;
};

// The stored triggers whose query has this digest, in the table's key order.
// "Failed to decode PluginTrigger: <why>", "Malformed plugin trigger key".
Result<std::vector<FoundTrigger>> find_plugin_triggers(Db& db, std::span<const std::uint8_t> filter);

// The write path's upkeep of watched queries' members; every Db starts with it.
std::shared_ptr<IndexHooks> make_watched_query_hooks();

// Why the creation of a did subject without a parent is allowed.
inline constexpr std::string_view did_without_parent_error = "DID without a parent can be created";

// Opens the store file in store_dir and builds the database over it; when the
// opening compacted the file, the record goes to "store_compaction_last"
// (a failure to keep it is logged, not fatal). The caller initialises the
// database and then starts its durable-flush thread.
Result<std::unique_ptr<Db>> open_db(const std::filesystem::path& store_dir, const std::filesystem::path& file,
                                    const CompactionOptions& options, std::optional<std::string> base_url = std::nullopt);

// Appends the writes of a resource: its record in resources_v3 (did:qv:
// subjects in zorbin: form, loroUpdate left out except for commits) and,
// for a did subject with a drive, its did_mapping.
Result<void> push_resource_write_ops(const Db& db, const Resource& resource, std::vector<StorageOp>& ops);
// "Could not deserialize item <key> from database. DB is possibly corrupt, …
// import your data again.. <why>": a stored record that does not decode,
// named with the advice for whoever restores the store.
ZorbinError undecodable_record_error(std::span<const std::uint8_t> key, std::string_view why);
// A stored record as a resource; nothing for an external subject when those are left out.
Result<std::optional<Resource>> resource_from_stored(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> value, bool include_external,
                                                     const std::optional<std::string>& base_url);

}  // namespace velvary::zorbin::db
