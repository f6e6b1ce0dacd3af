#pragma once
// A resource in memory: its subject, its property values, the changes made
// to it since it was read (which a commit later carries) and, unless it is a
// commit, its document holding the same values.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

class LensRegistry;
class Storelike;
struct Agent;
struct AppliedCommit;
struct Commit;
struct ResourceCrdtView;

// Ontology property identifiers, "<base>/properties/<name>".
std::string property_url(std::string_view name);
std::string class_url(std::string_view name);

// The pending, unsigned changes of one resource. `set` and `remove` are kept
// apart: a property may be in both, and nothing reconciles them here.
struct CommitBuilder {
    Subject subject;
    PropVals set;
    std::set<std::string> remove;
    std::optional<Bytes> crdt_update;
    bool destroy = false;
    std::optional<std::string> previous_commit;
    bool is_genesis = false;

    CommitBuilder() = default;
    explicit CommitBuilder(Subject s) : subject(std::move(s)) {}

    // One pending value per property; the later one wins.
    void set_value(std::string property, Value value) { set.insert_or_assign(std::move(property), std::move(value)); }
    // Replaces earlier update bytes; updates are not merged.
    void set_crdt_update(Bytes bytes) { crdt_update = std::move(bytes); }
};

// One (subject, property, value) triple of a resource.
struct Atom {
    Subject subject;
    std::string property;
    Value value;
    friend bool operator==(const Atom&, const Atom&) = default;
};

class Resource {
public:
    explicit Resource(std::string_view subject);
    static Resource from_propvals(Subject subject, PropVals propvals);
    // Values already read from the document, and that document.
    static Resource from_document(Subject subject, PropVals propvals, CrdtDoc doc);

    // A copy owns its own document: nothing is shared with the original.
    Resource(const Resource& other);
    Resource& operator=(const Resource& other);
    Resource(Resource&&) noexcept = default;
    Resource& operator=(Resource&&) noexcept = default;
    ~Resource() = default;
    Resource clone() const { return *this; }

    const Subject& subject() const { return subject_; }
    const PropVals& propvals() const { return propvals_; }
    const CommitBuilder& commit_builder() const { return builder_; }
    CommitBuilder& commit_builder() { return builder_; }
    // The loaded document; none until a versioned change first needs it.
    const std::optional<CrdtDoc>& crdt_doc() const { return crdt_doc_; }
    // Swaps the loaded document for one of the same state (say, the state
    // alone, without the changes that made it); the values are kept.
    void replace_crdt_doc(CrdtDoc doc) { crdt_doc_ = std::move(doc); }

    // The value, or "Property {} for resource {} not found". Lookups are exact.
    Result<Value> get(std::string_view property) const;
    const Value* find(std::string_view property) const;
    // Sets without checking the property's definition; the change is recorded
    // for the next commit (in place of a pending removal of the property)
    // and, on a versioned resource, written into its document first (nothing
    // changes when that fails).
    Result<void> set(std::string property, Value value);
    void set_subject(std::string_view subject);
    Result<void> set_class(std::string_view class_url);
    // Appends to a ResourceArray, creating it when missing; with skip_existing
    // an item whose text is already listed changes nothing. Recorded as set
    // records it; the document is written too only when it is already loaded
    // (its failure is ignored: the commit carries the change).
    Result<void> push(std::string property, SubResource item, bool skip_existing);
    Result<void> push(std::string property, Subject subject, bool skip_existing) {
        return push(std::move(property), SubResource::subject(std::move(subject)), skip_existing);
    }
    // Removes the property (from the document too, loading it first on a
    // versioned resource), drops a pending value set for it and records the
    // removal.
    Result<void> remove_propval(std::string_view property);
    // Replaces the values and drops the loaded document.
    void replace_propvals(PropVals propvals);
    void reset_commit_builder();

    // A commit: its subject is of the commit kind, or isA lists the Commit class.
    bool is_commit() const;
    // The texts of isA, empty when it has none.
    std::vector<std::string> get_classes() const;
    // Its drive property, else itself when it is a Drive, else nothing (a
    // drive named in the subject is not taken: anyone can write one).
    std::optional<Subject> get_drive() const;
    // One atom per property, in no defined order.
    std::vector<Atom> to_atoms() const;
    // The JSON-QV object, subjects on server_url (default "http://localhost");
    // a loaded document goes along as its snapshot under loroUpdate.
    Result<json::Value> to_json_qv(std::optional<std::string_view> server_url = std::nullopt) const;
    Result<std::string> to_json_qv_text(std::optional<std::string_view> server_url = std::nullopt) const;
    // Adds the lens targets the values lack; the commit and the document are not touched.
    std::vector<std::string> apply_lenses(const LensRegistry& lenses);
    // The (parent, localId) import identity; none for a commit subject or without a String localId and a parent.
    std::optional<std::pair<Subject, std::string>> local_id_and_parent() const;

    // The document, loaded (from the stored snapshot or the values) when absent.
    Result<void> ensure_materialized();
    // A copy of the values with the loaded document's snapshot under loroUpdate.
    PropVals propvals_with_crdt_snapshot() const;
    // The snapshot bytes to store, or nothing.
    std::optional<Bytes> snapshot_bytes() const;
    // Commits the document's pending changes and puts the update into the commit builder.
    Result<void> prepare_crdt_update(std::string_view message);
    // Takes the document and reads the values back from it.
    void from_crdt_doc(CrdtDoc doc);
    // The same with the document's snapshot as given and, when there are any, the lenses applied.
    void from_crdt_parts(CrdtDoc doc, Bytes snapshot, const LensRegistry* lenses);
    // Takes the subject, values and a copy of the document of source.
    Result<void> clone_crdt_doc(const Resource& source);
    // Applies the signed commit of this resource's pending changes through
    // the store as the store's agent (signature, time and rights left
    // unchecked; the schema and class constraints checked), takes over the
    // document it produced, if any, and starts a fresh set of pending changes.
    Result<AppliedCommit> save(Storelike& store, const Commit& commit);
    // The same for a commit already signed by anyone; the resource takes over
    // whatever new version the store gives back, with or without a document.
    Result<AppliedCommit> apply_signed_commit(const Commit& commit, Storelike& store);
    // Signs the pending changes as agent, posts the commit to the resource's
    // own server when that is another http or https server than the store's,
    // then applies it here.
    // Without pending changes nothing is signed, posted or stored. On failure
    // the pending changes stay.
    Result<AppliedCommit> save_with_agent(const Agent& agent, Storelike& store);
    Result<AppliedCommit> save_with_agent(const Agent& agent, Storelike& store,
                                          const std::function<std::int64_t()>& now);
    // What the loaded document holds beyond the version; nothing without one.
    std::optional<Bytes> export_crdt_updates(const crdt::VersionVector& since);

private:
    ResourceCrdtView crdt_view();
    Subject subject_;
    PropVals propvals_;
    CommitBuilder builder_;
    std::optional<CrdtDoc> crdt_doc_;
};

}  // namespace velvary::zorbin
