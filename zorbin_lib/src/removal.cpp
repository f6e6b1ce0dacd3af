/*
 * Removes a resource together with its descendants by queueing storage operations first and
 * applying them in one transaction. The walk is depth first: entering a resource queues its own
 * deletions and loads its children, and finishing it queues the index clean-ups once its subtree
 * is done. Tombstones and change notices follow only after the transaction has succeeded. A store
 * that is a Db is sent to its own removal instead.
 */
#include "velvary/zorbin/removal.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

namespace {

// A resource whose subtree is being walked. storage_key is the key its record was found under and
// may differ from canonical. drive is handed down to the children, and next_child marks where to
// resume: with three children it runs from 0 to 3, and at 3 the resource is finished.
struct Frame {
    Resource resource;
    std::string canonical;
    std::string storage_key;
    std::optional<Subject> drive;
    std::vector<Resource> children;
    std::size_t next_child = 0;
};

// Queues the resource's own deletions and lists it; its clean-ups wait until its subtree is done.
Result<Frame> enter(const std::optional<Subject>& inherited_drive, Storelike& store, const Subject& subject,
                    std::vector<StorageOp>& ops, std::vector<RemovedResource>& removed,
                    std::set<std::string>& visited) {
    std::string canonical = subject.to_canonical_string();
    auto stored = store.get_propvals_by_subject(subject);
    if (!stored) {
        return fail(fmt::format("Resource {} could not be deleted, because it was not found in the store.",
                                subject.fmt()));
    }
    // Every resource has one parent, so meeting one again means the tree leads back into itself.
    if (!visited.insert(canonical).second) {
        return fail(fmt::format("Resource {} could not be deleted, because its children lead back to it.",
                                subject.fmt()));
    }
    Resource resource = Resource::from_propvals(subject, stored->second);
    // The key is the one the lookup returned, not the canonical text, so the deletions hit the
    // record as it is stored.
    ops.push_back(StorageOp::remove(table::resources, to_bytes(stored->first)));
    ops.push_back(StorageOp::remove(table::crdt_snapshots, to_bytes(stored->first)));
    db::remove_crdt_history(store.backend(), stored->first, ops);
    std::optional<Subject> drive = resource.get_drive();
    // The resource's own drive wins over the one from its parent. For the top resource the
    // fallback is what the caller passed, which may be nothing.
    if (!drive) drive = inherited_drive;
    removed.push_back(RemovedResource{subject.strip_query_and_fragment(), drive});
    // The deletions so far are only queued, so this query still finds the children in the store.
    auto children = get_children(resource, store);
    if (!children) return std::unexpected(children.error());
    return Frame{std::move(resource), std::move(canonical), std::move(stored->first), std::move(drive),
                 std::move(*children)};
}

Result<void> finish(Storelike& store, const Frame& frame, std::vector<StorageOp>& ops) {
    // Uses the values loaded on entry, since each index entry is derived from a property and its
    // value.
    for (const auto& [property, value] : frame.resource.propvals()) {
        if (auto r = store.remove_atom_from_index(frame.resource.subject(), property, value, ops); !r) return r;
    }
    if (auto r = store.remove_from_search_index(frame.canonical, ops); !r) return r;
    // The search index is cleaned under both names; when they are equal the first call has covered
    // it.
    if (frame.storage_key == frame.canonical) return {};
    return store.remove_from_search_index(frame.storage_key, ops);
}

// Pre-order with an explicit stack, so a deep tree cannot exhaust the thread's stack.
Result<void> walk(const std::optional<Subject>& inherited_drive, Storelike& store, const Subject& subject,
                  std::vector<StorageOp>& ops, std::vector<RemovedResource>& removed) {
    std::set<std::string> visited;
    std::vector<Frame> stack;
    auto top = enter(inherited_drive, store, subject, ops, removed, visited);
    if (!top) return std::unexpected(top.error());
    stack.push_back(std::move(*top));
    while (!stack.empty()) {
        // This reference is valid only until the next push_back, which may move the frames; the
        // loop therefore starts over right after pushing.
        Frame& frame = stack.back();
        if (frame.next_child < frame.children.size()) {
            // The position advances before the child is entered, so the parent resumes at the next
            // sibling. For A with children B and C, and D under B, the order of entry is A, B, D,
            // C and the order of finishing D, B, C, A.
            Subject child = frame.children[frame.next_child++].subject();
            auto entered = enter(frame.drive, store, child, ops, removed, visited);
            if (!entered) return std::unexpected(entered.error());
            stack.push_back(std::move(*entered));
            continue;
        }
        if (auto r = finish(store, frame, ops); !r) return r;
        stack.pop_back();
    }
    return {};
}

void broadcast(Storelike& store, const std::vector<RemovedResource>& removed, std::optional<std::string_view> excluded) {
    for (const auto& entry : removed) {
        // The entry is turned into canonical text before comparing, so excluded has to be
        // canonical too or nothing is left out.
        if (excluded && entry.subject.to_canonical_string() == *excluded) continue;
        store.send_change(ChangeNotice::removed(entry.subject, entry.drive));
    }
}

}  // namespace

std::string tombstone_key(std::string_view subject) {
    // Going through the canonical form lets different spellings of one subject share a single
    // tombstone.
    return "tombstone:" + Subject::parse(subject).to_canonical_string();
}

void write_tombstone(Storelike& store, std::string_view subject) {
    (void)store.backend().put(table::plugin_meta, to_bytes(tombstone_key(subject)), Bytes{0x01});
}

void clear_tombstone(Storelike& store, std::string_view subject) {
    (void)store.backend().remove(table::plugin_meta, to_bytes(tombstone_key(subject)));
}

bool has_tombstone(Storelike& store, std::string_view subject) {
    // Only the presence of the key counts; the stored byte is not looked at.
    return store.backend().get(table::plugin_meta, to_bytes(tombstone_key(subject))).has_value();
}

Result<std::vector<Resource>> get_children(const Resource& resource, Storelike& store) {
    log_event(spdlog::level::trace, "zorbin_lib::db", "get_children", {{"subject", resource.subject().fmt()}});
    // Finds direct children only, by matching their parent property with this subject's text;
    // deeper levels come from the walk calling this again.
    auto found = store.query(Query::new_prop_val(property_url("parent"), resource.subject().fmt()));
    if (!found) return std::unexpected(found.error());
    return std::move(found->resources);
}

// Queues operations without applying them, which is the caller's part. After an error, ops and
// removed may still hold entries from the part already walked, so they must be dropped and not
// applied.
Result<void> remove_resource_tree(const std::optional<Subject>& inherited_drive, Storelike& store,
                                  const Subject& subject, std::vector<StorageOp>& ops,
                                  std::vector<RemovedResource>& removed) {
    return walk(inherited_drive, store, subject, ops, removed);
}

Result<std::vector<RemovedResource>> remove_resource(Storelike& store, const Subject& subject) {
    // A database's own removal holds the subject lock that its commits and
    // writes take; walked unlocked, a write landing between the walk and the
    // transaction would leave its index entries behind a removed resource.
    if (auto* database = dynamic_cast<db::Db*>(&store)) return database->remove_resource(subject);
    std::vector<StorageOp> ops;
    std::vector<RemovedResource> removed;
    if (auto r = remove_resource_tree(std::nullopt, store, subject, ops, removed); !r) return std::unexpected(r.error());
    // A failed transaction returns here, before any tombstone or notice could announce a removal
    // that did not happen.
    if (auto r = store.apply_transaction(ops); !r) return std::unexpected(r.error());
    for (const auto& entry : removed) write_tombstone(store, entry.subject.fmt());
    broadcast_changes(store, removed);
    return removed;
}

void broadcast_changes(Storelike& store, const std::vector<RemovedResource>& removed) {
    broadcast(store, removed, std::nullopt);
}

void broadcast_changes_except(Storelike& store, const std::vector<RemovedResource>& removed,
                              std::string_view excluded) {
    broadcast(store, removed, excluded);
}

}  // namespace velvary::zorbin
