// Applying a commit in the database: apply_changes validates it and computes
// the new resource; everything it leads to is written in one batch while the
// subject is locked, so a refused or failed commit leaves the file as it was.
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

Result<AppliedCommit> Db::save_commit(const Commit& commit, const CommitApplyOptions& options) {
    const std::string canonical = keyed_subject(commit.subject).key;
    // The whole commit is one write: nothing else is written between its
    // reads of the stored resource and its batch.
    std::optional<WriteLane::Turn> turn;
    turn.emplace(write_turn());

    if (commit.destroy.value_or(false) && options.enforce_rights && commit.signature &&
        has_resource(commit_subject(*commit.signature)) && has_resource(canonical)) {
        return fail(fmt::format("Destroy commit for {} was already applied here; refusing replay", commit.subject.fmt()));
    }

    auto applied = apply_changes(*this, commit, options, clock_);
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
