#pragma once
// The store interface of the linked-data library. The database implements it
// on its key-value file; MemoryStore implements it in memory. The operations
// written once over the others (get_property, get_class, add_resource,
// import_json_qv, ...) are plain members here, not meant to be replaced.
//
// Store operations run to completion on the caller's thread; a host that
// wants them off its event loop runs them on a worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/ontology_records.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::net {
class HttpRuntime;
}

namespace velvary::zorbin {

struct ParseOpts;
struct AppliedCommit;
namespace db {
class DefinitionCache;
}

// The agent on whose behalf a read, query or commit happens. Root access
// (sudo) comes only from ForAgent::sudo(), which this process's own code
// calls: the text "sudo:agent" arriving from anywhere else (a commit's
// signer, a request) names an agent like any other text and holds no rights.
struct ForAgent {
    static constexpr std::string_view sudo_text = "sudo:agent";
    static constexpr std::string_view public_text = "https://zorbin.example/agents/publicAgent";

    std::string text{sudo_text};
    bool root = true;

    static ForAgent sudo() { return ForAgent{}; }
    static ForAgent agent(std::string subject) { return ForAgent{std::move(subject), false}; }
    static ForAgent public_agent() { return agent(std::string(public_text)); }
    // Outside text: the public agent's URL gives the public agent, anything
    // else (including "sudo:agent") an agent subject.
    static ForAgent from_text(std::string_view text) { return agent(std::string(text)); }
    bool is_sudo() const { return root; }
    bool is_public() const { return !root && text == public_text; }
    const std::string& fmt() const { return text; }
    friend bool operator==(const ForAgent&, const ForAgent&) = default;
};

struct Query {
    std::optional<std::string> property;
    std::optional<Value> value;
    std::optional<std::uint64_t> limit;
    std::optional<Value> start_val;
    std::optional<Value> end_val;
    std::uint64_t offset = 0;
    std::optional<std::string> sort_by;
    bool sort_desc = false;
    bool include_external = false;
    bool include_nested = false;
    ForAgent for_agent = ForAgent::agent(std::string(ForAgent::public_text));
    std::optional<Subject> drive;
    std::vector<PropVal> filters;
    std::vector<ExpressionFilter> expression_filters;
    std::optional<Aggregation> aggregation;

    static Query new_prop_val(std::string_view property, std::string_view value);
};

struct QueryResult {
    std::vector<std::string> subjects;
    std::vector<Resource> resources;
    std::uint64_t count = 0;
    std::vector<AggregateResult> aggregates;
};

// Table ids of the key-value file.
namespace table {
inline constexpr std::uint8_t resources = 0;
inline constexpr std::uint8_t prop_val_sub_index = 3;
inline constexpr std::uint8_t plugin_meta = 5;
inline constexpr std::uint8_t crdt_snapshots = 12;
inline constexpr std::uint8_t envelopes = 17;
// A record's document history: the blobs it was built from, one entry each.
inline constexpr std::uint8_t crdt_history = 19;
}  // namespace table

struct StorageOp {
    static constexpr std::uint8_t put_method = 0;
    static constexpr std::uint8_t delete_method = 1;

    Bytes key;
    std::optional<Bytes> value;
    std::uint8_t method = put_method;
    std::uint8_t table = 0;

    static StorageOp put(std::uint8_t table_id, Bytes key, Bytes value);
    static StorageOp remove(std::uint8_t table_id, Bytes key);
    friend bool operator==(const StorageOp&, const StorageOp&) = default;
};

Bytes to_bytes(std::string_view text);

using KeyValue = std::pair<Bytes, Bytes>;

class StorageBackend {
public:
    virtual ~StorageBackend() = default;
    virtual Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) = 0;
    virtual Result<void> remove(std::uint8_t table_id, const Bytes& key) = 0;
    virtual std::optional<Bytes> get(std::uint8_t table_id, const Bytes& key) const = 0;
    // Entries whose key starts with prefix, in key order; a broken entry is an error item.
    virtual std::vector<Result<KeyValue>> scan_prefix(std::uint8_t table_id, const Bytes& prefix) const = 0;
    // Everything in one write transaction: all or nothing.
    virtual Result<void> apply(const std::vector<StorageOp>& ops) = 0;
    // The same, for a caller that no longer needs the values: a layer may
    // code them in place or let them go, so a large value is not copied on
    // its way to the file. Tables, keys and methods are left as they were.
    virtual Result<void> apply_taking_values(std::vector<StorageOp>& ops) { return apply(ops); }
    // Makes every write so far durable.
    virtual Result<void> flush() = 0;

    // The rest of the table operations. The defaults suit a backend that
    // writes at once and never fails a read; the key-value file overrides all.

    // As get, with the failure of the read instead of absence.
    virtual Result<std::optional<Bytes>> read(std::uint8_t table_id, const Bytes& key) const { return get(table_id, key); }
    virtual Result<bool> contains_key(std::uint8_t table_id, const Bytes& key) const {
        return get(table_id, key).has_value();
    }
    // start <= key < end, ascending, or descending with reverse.
    virtual std::vector<Result<KeyValue>> scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                     bool reverse) const;
    // At most limit entries with start <= key < end, ascending; a broken entry fails the whole read.
    virtual Result<std::vector<KeyValue>> read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                     std::uint64_t limit) const;
    virtual std::vector<Result<KeyValue>> scan_table(std::uint8_t table_id) const { return scan_prefix(table_id, {}); }
    virtual Result<std::optional<KeyValue>> first_entry(std::uint8_t table_id) const;
    // Every entry removed, durably.
    virtual Result<void> clear_table(std::uint8_t table_id);
    // Between these two, writes gather in memory and land in one transaction.
    virtual void begin_batch() {}
    virtual Result<void> commit_batch() { return {}; }
    virtual Result<std::uint64_t> count_entries(std::uint8_t table_id) const;

    // While the returned view lives, this thread's reads see one commit of
    // the store (one read transaction) instead of each read the latest: a
    // record read in several point reads comes out of one commit, and pays
    // for taking the file's read locks once. Writes made meanwhile, from any
    // thread, are not seen through it, so a view is held only across reads.
    // It is released on the thread that took it. None where every read
    // already sees one state (a backend in memory), or where this thread
    // holds a view of the backend already.
    class ReadView {
    public:
        virtual ~ReadView() = default;
    };
    virtual std::unique_ptr<ReadView> read_view() const { return nullptr; }
};

// The store's message to its listeners, on one channel, after the write it
// tells of: a resource left the store (Removed), a resource was written
// (Changed), or one entry of a watched query's members was put or taken out
// (MembersChanged). from_commit: about the subject of an applied commit,
// not a side effect of one or a write without a commit. origin: what the
// writer handed in, copied unchanged.
struct ChangeNotice {
    enum class Kind { Removed, Changed, MembersChanged };

    explicit ChangeNotice(Subject subject_, std::optional<Subject> drive_ = std::nullopt)
        : subject(std::move(subject_)), drive(std::move(drive_)) {}

    // Removed and Changed: the subject without query and fragment.
    Subject subject;
    // Removed: the drive the resource was in.
    std::optional<Subject> drive;
    Kind kind = Kind::Changed;
    std::optional<std::string> origin;
    bool from_commit = false;
    // Removed by a destroy commit: that commit's JSON-QV text.
    std::optional<std::string> commit_json;
    // Changed: the document update the commit carried, and whether it made the resource.
    std::optional<Bytes> crdt_update;
    bool created = false;
    // MembersChanged: the filter's digest, the member's subject text, put or taken out.
    Bytes filter_hash;
    std::string member;
    bool added = false;

    static ChangeNotice removed(Subject subject, std::optional<Subject> drive) {
        ChangeNotice n(std::move(subject), std::move(drive));
        n.kind = Kind::Removed;
        return n;
    }
};

enum class DriveStatus { Allowed, NotEnrolled, OverQuota };

// The store's say on drive quotas and on which drives it keeps.
class DrivePolicy {
public:
    virtual ~DrivePolicy() = default;
    virtual DriveStatus status(std::string_view drive) = 0;
    virtual bool may_enrol(std::string_view drive, const ForAgent& owner) = 0;
    virtual void enrol(std::string_view drive) = 0;
    virtual std::string refusal(std::string_view drive) = 0;
};

// Every drive allowed; anyone but the public agent may enrol one.
class DefaultDrivePolicy final : public DrivePolicy {
public:
    DriveStatus status(std::string_view) override { return DriveStatus::Allowed; }
    bool may_enrol(std::string_view, const ForAgent& owner) override { return owner.text != ForAgent::public_text; }
    void enrol(std::string_view) override {}
    std::string refusal(std::string_view drive) override;
};

struct CommitApplyOptions {
    std::string rights_agent;
    std::optional<std::string> origin;
    bool check_schema = true;
    bool check_constraints = true;
    bool check_signature = true;
    bool check_timestamp = true;
    bool enforce_rights = true;
    bool causality_guard = true;
    bool update_indexes = true;
};

class Storelike {
public:
    virtual ~Storelike() = default;

    virtual std::optional<std::string> base_url() const = 0;
    virtual Result<Resource> get_resource(const Subject& subject) = 0;
    // The resource as this store holds it, never asked of another server or
    // an endpoint: a subject it does not hold is not found. For work that
    // others wait on, where a fetch would hold them all.
    virtual Result<Resource> get_held_resource(const Subject& subject);
    // The storage key and the stored values, or nothing when the subject is not stored.
    virtual std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& subject) = 0;
    // check_required, update_index, overwrite_existing.
    virtual Result<void> add_resource_opts(const Resource& resource, bool check_required, bool update_index,
                                           bool overwrite_existing) = 0;
    virtual Result<QueryResult> query(const Query& query) = 0;
    virtual Result<void> apply_transaction(const std::vector<StorageOp>& ops) = 0;
    // Queue the index deletions of one atom, or of one resource's text.
    virtual Result<void> remove_atom_from_index(const Subject& subject, std::string_view property, const Value& value,
                                                std::vector<StorageOp>& ops) = 0;
    virtual Result<void> remove_from_search_index(std::string_view subject, std::vector<StorageOp>& ops) = 0;
    virtual StorageBackend& backend() = 0;
    // Sending never waits and never fails visibly.
    virtual void send_change(const ChangeNotice& notice) = 0;
    virtual SharedLensRegistry& lens_registry() = 0;
    // The program's HTTP client for this store's exchanges with servers;
    // none, and each exchange fails without sending.
    virtual std::shared_ptr<net::HttpRuntime> http_runtime() const { return nullptr; }
    // The store's own agent, or "No agent set. Call db.setup() or db.load_agent_from_secret() first.".
    virtual Result<Agent> require_agent() const;
    // Keep every commit envelope of a subject, not only the newest.
    virtual bool keep_envelope_history() const { return false; }
    // The store's drive policy; the default allows every drive.
    virtual DrivePolicy& drive_policy();

    // Validates and applies a commit (apply_changes) and stores what it gives;
    // every signed change of a stored resource, imports included, goes this way.
    virtual Result<AppliedCommit> save_commit(const Commit& commit, const CommitApplyOptions& options);

    // ---------------------------------------------------------- written once

    // Relative to base_url when the store has one.
    Subject parse_subject(std::string_view text) const;
    bool get_propvals_for_url(std::string_view subject);
    // "Failed getting property <subject>. <error>"
    Result<Property> get_property(std::string_view subject);
    // "Failed getting class <subject>. <error>"
    Result<Class> get_class(std::string_view subject);
    Result<void> add_resource(const Resource& resource);
    // Parses and saves a JSON-QV document; the number of resources it held.
    Result<std::uint64_t> import_json_qv(std::string_view text, const ParseOpts& options);
    // A new agent with its resource stored; the private key exists only in the result.
    Result<Agent> add_new_agent(std::optional<std::string> name);

    // The document peer this store writes its own changes under, drawn anew
    // each time a store is made (opened): two copies of one store folder
    // sharing an agent never make two changes with one id, and a record's
    // version grows by one peer per opening, not per save.
    std::uint64_t document_peer() const { return document_peer_; }

protected:
    // Where get_property and get_class keep what they read; none: read every time.
    virtual db::DefinitionCache* definition_cache() { return nullptr; }

private:
    std::uint64_t document_peer_ = crdt::random_peer_id();
};

}  // namespace velvary::zorbin
