// Applying a commit in the database: apply_changes validates it and computes
// the new resource; everything it leads to is written in one batch while the
// subject is locked, so a refused or failed commit leaves the file as it was.
#include <map>

#include <fmt/format.h>

#include "velvary/zorbin/commit_apply_rights.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/import_identity_check.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/removal.hpp"

namespace velvary::zorbin::db {

namespace {

// A commit's checks may need resources from other servers (a class, a
// parent, a genesis parent; each fetch up to 10 s, and nested). Waiting for
// them in the writer's turn would stall every save of the store behind one
// slow server, so while the checks run the commit opens this window: a fetch
// lets the turn go until the answer is stored, then queues for it again.
// What the checks read before may have changed meanwhile, so they run once
// more in the turn; the second run is answered from what the first one
// fetched (stored, or the failure it met) and goes to no server again.
struct FetchWindow {
    Db* db = nullptr;
    std::optional<WriteLane::Turn>* turn = nullptr;
    // Off for the last run: new fetches then wait in the turn.
    bool may_let_go = true;
    // This run let the turn go.
    bool let_go = false;
    std::map<std::string, Result<Resource>, std::less<>> answers;
};

thread_local FetchWindow* open_window = nullptr;

// Opens (or, for a step that must not let any turn go, closes) the window for a scope.
class WindowScope {
public:
    explicit WindowScope(FetchWindow* window) : before_(open_window) { open_window = window; }
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;
    ~WindowScope() { open_window = before_; }

private:
    FetchWindow* before_;
};

// A commit's checks run at most this many times with the turn let go for fetches.
constexpr int runs_letting_go = 2;

bool involves_import(const std::optional<Resource>& a, const std::optional<Resource>& b) {
    auto check = [](const std::optional<Resource>& r) {
        return r && (r->local_id_and_parent() || r->find(property_url("importReferenceReview")));
    };
    return check(a) || check(b);
}

}  // namespace

// createdAt, createdBy, parent and drive are indexed even when the commit did not set them.
Result<void> Db::index_core_properties(const std::vector<Atom>& added, const Resource& resource,
                                       std::vector<StorageOp>& batch) {
    for (const char* name : {"createdAt", "createdBy", "parent", "drive"}) {
        const std::string property = property_url(name);
        bool set = false;
        for (const Atom& atom : added) set = set || atom.property == property;
        if (set) continue;
        const Value* value = resource.find(property);
        if (!value) continue;
        if (auto r = add_atom_to_index(Atom{resource.subject(), property, *value}, resource, batch); !r) return r;
    }
    return {};
}

// lastCommit is set after the commit's changes were compared, so the change
// lists do not carry it; without this its entries would be missing or stale.
Result<void> Db::index_last_commit(const std::vector<Atom>& added, const std::vector<Atom>& removed,
                                   const std::optional<Resource>& old_resource, const Resource& resource,
                                   std::vector<StorageOp>& batch) {
    const std::string property = property_url("lastCommit");
    auto listed = [&](const std::vector<Atom>& atoms) {
        for (const Atom& atom : atoms)
            if (atom.property == property) return true;
        return false;
    };
    const Value* now = resource.find(property);
    const Value* before = old_resource ? old_resource->find(property) : nullptr;
    if (before && !(now && *now == *before) && !listed(removed)) {
        if (auto r = remove_atom_from_index(Atom{old_resource->subject(), property, *before}, *old_resource, batch); !r) {
            return r;
        }
    }
    if (now && !(before && *now == *before) && !listed(added)) {
        return add_atom_to_index(Atom{resource.subject(), property, *now}, resource, batch);
    }
    return {};
}

Result<Resource> Db::fetch_remote_resource(std::string_view subject, const std::optional<Agent>& agent) {
    FetchWindow* window = open_window;
    // Only the commit's own checks let its turn go, never a step of a write
    // nested in them, which would be left half done.
    if (!window || window->db != this || storage_.nested_write_step()) {
        return remote_.fetch_and_store(*this, subject, agent, clock_);
    }
    if (auto known = window->answers.find(subject); known != window->answers.end()) return known->second;
    if (!window->may_let_go) {
        auto fetched = remote_.fetch_and_store(*this, subject, agent, clock_);
        window->answers.emplace(std::string(subject), fetched);
        return fetched;
    }
    std::optional<Result<Resource>> fetched;
    {
        // Storing the answer is a write of its own, in a turn of its own.
        window->turn->reset();
        WindowScope closed(nullptr);
        struct Retake {
            FetchWindow& window;
            ~Retake() { window.turn->emplace(window.db->write_turn()); }
        } retake{*window};
        fetched = remote_.fetch_and_store(*this, subject, agent, clock_);
    }
    window->let_go = true;
    window->answers.emplace(std::string(subject), *fetched);
    return std::move(*fetched);
}

Result<AppliedCommit> Db::checked_commit(const Commit& commit, const CommitApplyOptions& options,
                                         std::optional<WriteLane::Turn>& turn) {
    const std::string canonical = keyed_subject(commit.subject).key;
    auto run = [&]() -> Result<AppliedCommit> {
        if (commit.destroy.value_or(false) && options.enforce_rights && commit.signature &&
            has_resource(commit_subject(*commit.signature)) && has_resource(canonical)) {
            return fail(
                fmt::format("Destroy commit for {} was already applied here; refusing replay", commit.subject.fmt()));
        }
        return apply_changes(*this, commit, options, clock_);
    };
    // A commit run as a step of another write has no turn of its own to let go.
    if (!turn->holds_lane()) {
        WindowScope closed(nullptr);
        return run();
    }
    FetchWindow window;
    window.db = this;
    window.turn = &turn;
    for (int runs = 1;; ++runs) {
        window.may_let_go = runs <= runs_letting_go;
        window.let_go = false;
        WindowScope open(&window);
        auto applied = run();
        if (!window.let_go) return applied;
    }
}

Result<AppliedCommit> Db::save_commit(const Commit& commit, const CommitApplyOptions& options) {
    const std::string canonical = keyed_subject(commit.subject).key;
    // The whole commit is one write: nothing else is written between its
    // reads of the stored resource and its batch (its checks let the turn go
    // only to fetch, and then run again).
    std::optional<WriteLane::Turn> turn;
    turn.emplace(write_turn());

    auto applied = checked_commit(commit, options, turn);
    if (!applied) return std::unexpected(applied.error());
    const auto& old_resource = applied->old_resource;
    const auto& new_resource = applied->new_resource;
    const bool destroy = commit.destroy.value_or(false);
    if (auto identity = check_import_identity(*this, *applied); !identity) return std::unexpected(identity.error());
    std::optional<std::string> extender_root;
    if (auto hooked = run_before_commit(*applied, extender_root); !hooked) return std::unexpected(hooked.error());

    std::vector<StorageOp> batch;
    const bool created = !old_resource && new_resource;
    const bool genesis = commit.is_genesis.value_or(false);
    RightsTouch touched = rights_props_touched(applied->changed_properties, created || genesis, destroy);
    if (created || genesis || touched.read || touched.write || touched.append || touched.parent) {
        if (auto pushed = push_resource_write_ops(*this, applied->commit_resource, batch); !pushed) {
            return std::unexpected(pushed.error());
        }
        if (!created && !genesis) {
            for (const Atom& atom : applied->commit_resource.to_atoms()) {
                if (auto r = add_atom_to_index(atom, applied->commit_resource, batch); !r) return std::unexpected(r.error());
            }
        }
    }

    AppliedCommitInfo info;
    // Filed under the subject as this store keys it.
    info.subject = canonical;
    info.created_at = commit.created_at;
    info.signature = commit.signature;
    info.is_genesis = genesis;
    info.commit_resource = applied->commit_resource;
    info.existed_before = old_resource.has_value();
    info.exists_after = new_resource.has_value();
    if (auto recorded = record_commit_envelope(*this, info, batch); !recorded) return std::unexpected(recorded.error());

    std::vector<RemovedResource> removed;
    if (new_resource) {
        if (auto pushed = push_resource_write_ops(*this, *new_resource, batch); !pushed) {
            return std::unexpected(pushed.error());
        }
        if (auto snapshot = new_resource->snapshot_bytes()) {
            // What the document took (the commit's update and what the apply
            // wrote itself) joins its history before its state is replaced.
            const std::optional<Bytes>& took = applied->crdt_delta ? applied->crdt_delta : commit.loro_update;
            if (took && !took->empty()) {
                if (auto kept = push_crdt_history(backend(), keyed_subject(new_resource->subject()).key, *took, batch);
                    !kept) {
                    return std::unexpected(kept.error());
                }
            }
            batch.push_back(StorageOp::put(id(StorageTable::loro_snapshots),
                                           to_bytes(keyed_subject(new_resource->subject()).key),
                                           std::move(*snapshot)));
        }
    } else if (old_resource) {
        Subject subject = parse_subject(commit.subject.fmt());
        if (subject.fmt() != old_resource->subject().fmt()) {
            return fail(fmt::format("Commit for {} removed a different resource ({}) - refusing to apply.",
                                    subject.fmt(), old_resource->subject().fmt()));
        }
        if (!destroy) {
            return fail(fmt::format("Resource {} was removed but `commit.destroy` was not set.", subject.fmt()));
        }
        if (auto collected = remove_resource_tree(std::nullopt, *this, subject, batch, removed); !collected) {
            return std::unexpected(collected.error());
        }
    } else if (!destroy) {
        return fail("Neither an old nor a new resource is returned from the commit - something went wrong.");
    }

    if (options.update_indexes) {
        auto hooks = index_hooks();
        if (removed.empty() && old_resource) {
            for (const Atom& atom : applied->atoms_to_remove) {
                if (auto r = remove_atom_from_index(atom, *old_resource, batch); !r) {
                    return fail(fmt::format("Error removing atom from index: {}  Atom: {}", r.error().message,
                                            atom_text(atom)));
                }
            }
        }
        if (new_resource) {
            for (const Atom& atom : applied->atoms_to_add) {
                if (auto r = add_atom_to_index(atom, *new_resource, batch); !r) {
                    return fail(fmt::format("Error adding atom to index: {}  Atom: {}", r.error().message,
                                            atom_text(atom)));
                }
            }
            if (auto r = index_core_properties(applied->atoms_to_add, *new_resource, batch); !r) return std::unexpected(r.error());
            if (auto r = index_last_commit(applied->atoms_to_add, applied->atoms_to_remove,
                                           removed.empty() ? old_resource : std::nullopt, *new_resource, batch);
                !r) {
                return std::unexpected(r.error());
            }
            if (removed.empty() && old_resource) {
                if (auto r = hooks->reindex_members(*this, *old_resource, *new_resource, batch); !r) {
                    return std::unexpected(r.error());
                }
            }
            if (auto r = hooks->index_text(*this, *new_resource, batch); !r) return std::unexpected(r.error());
        } else if (removed.empty() && old_resource) {
            if (auto r = remove_from_search_index(old_resource->subject().to_canonical_string(), batch); !r) {
                return std::unexpected(r.error());
            }
        }
    }

    if (auto written = write_batch(batch, options.origin); !written) return std::unexpected(written.error());
    if (involves_import(new_resource, old_resource)) {
        if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    }

    for (const auto& entry : removed) write_tombstone(*this, entry.subject.to_canonical_string());
    broadcast_changes_except(*this, removed, canonical);
    ChangeNotice own{commit.subject.strip_query_and_fragment(), std::nullopt};
    own.origin = applied->origin;
    own.from_commit = true;
    if (destroy) {
        own.kind = ChangeNotice::Kind::Removed;
        if (old_resource) own.drive = old_resource->get_drive();
        if (auto json = applied->commit_resource.to_json_qv_text()) own.commit_json = std::move(*json);
    } else {
        if (new_resource) own.drive = new_resource->get_drive();
        own.crdt_update = applied->crdt_delta ? applied->crdt_delta : commit.loro_update;
        own.created = !old_resource;
    }
    send_change(own);
    notify_commit_observer(*applied);

    // The lens upkeep rewrites other resources, each a write of its own
    // after this one.
    turn.reset();
    if (destroy && did_subject_kind(canonical) == DidSubjectKind::lens) {
        deactivate_lens(canonical);
    } else if (new_resource) {
        lens_upkeep(*new_resource);
    }
    run_after_commit(*applied, extender_root);
    return std::move(*applied);
}

}  // namespace velvary::zorbin::db
