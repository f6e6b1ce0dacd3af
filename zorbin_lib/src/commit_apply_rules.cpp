/*
 * Turns a commit into an AppliedCommit, the record of what the commit changes. Validation supplies
 * the stored state and whether the subject is new, the update is applied to that state, the rules
 * are checked, and the result is completed and packed. One ApplyOutcome travels through these
 * steps and is modified on the way: the rules may add `write` and `drive` to its new resource, and
 * finishing adds lastCommit before moving its parts out. Clearing a tombstone and enrolling a
 * drive act on the store while the rules run.
 */
#include "velvary/zorbin/commit_apply_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/class_constraints.hpp"
#include "velvary/zorbin/commit_validation.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parent_chain.hpp"
#include "velvary/zorbin/removal.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::commit";

// Existing resources are judged by their stored state, because a commit that adds its signer to
// `write` would otherwise grant itself the right it needs. A new resource has no stored state, so
// its updated form is judged instead. May extend the `write` list of a new resource.
Result<void> rights_rules(Storelike& store, const Commit& commit, bool is_new, ApplyOutcome& outcome,
                          const ForAgent& agent) {
    const Resource& stored = outcome.old_resource;
    Resource& updated = outcome.new_resource;
    if (!is_new) {
        // A genesis commit for a property or lens subject that already exists needs append rights
        // only. An absent is_genesis flag counts as false.
        if (commit.is_genesis.value_or(false) && is_content_addressed_subject(commit.subject.fmt())) {
            auto r = check_append(store, updated, agent);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        auto write = check_write(store, stored, agent);
        if (write) return {};
        // Without write rights, one route is left: adding to a chat log with the append right.
        // Destroying a chat log still needs write, and the error returned here is the one from the
        // write check.
        if (!is_chat_log(stored) || commit_destroys(commit)) return std::unexpected(write.error());
        auto append = check_rights(store, stored, agent, Right::Append);
        if (!append) return std::unexpected(append.error());
        return check_chat_log_page_change(store, agent, outcome.changed_properties, outcome.datatypes_changed,
                                          outcome.changed_entries);
    }

    if (auto r = check_append(store, updated, agent); !r) return std::unexpected(r.error());
    const bool chat_log = is_chat_log(updated);
    const std::string write_prop = property_url("write");
    // Append rights are enough to create a page, so without this check an agent holding only those
    // could choose the page's writers. The write right is therefore looked up on the parent.
    if (chat_log && updated.find(write_prop)) {
        auto parent = get_parent(updated, store);
        if (!parent) return std::unexpected(parent.error());
        if (!check_write(store, *parent, agent)) {
            return std::unexpected(unauthorized_error("Only a writer of the chat may set `write` on a chat log page"));
        }
    }
    // A new page has no earlier properties to compare with, hence the empty list and the false
    // flag; the entries are still passed on.
    if (chat_log) {
        if (auto r = check_chat_log_page_change(store, agent, {}, false, outcome.changed_entries); !r) return r;
    }
    const std::string& subject = updated.subject().fmt();
    auto classes = updated.get_classes();
    const bool is_agent = std::find(classes.begin(), classes.end(), class_url("Agent")) != classes.end();
    // The signer joins the writers so that it can edit what it created. With writers [A] and
    // signer B the list becomes [A, B]; with signer A it stays as it is. If `write` gives no list,
    // the signer becomes the only writer. Chat logs and agents are left out.
    if (is_did_subject(subject) && !chat_log && !is_agent) {
        std::vector<std::string> writers = optional_value_subjects(updated.find(write_prop)).value_or(std::vector<std::string>{});
        const std::string signer = commit.signer.fmt();
        if (std::find(writers.begin(), writers.end(), signer) == writers.end()) {
            writers.push_back(signer);
            if (auto r = updated.set(write_prop, subjects_from_strings(writers)); !r) return r;
        }
    }
    return {};
}

}  // namespace

// Stops at the first rule that refuses. With enforce_rights off, everything is skipped except
// clearing the tombstone, so the drive is not derived from the parent and the drive policy is not
// asked.
Result<void> check_commit_rules(Storelike& store, const Commit& commit, const CommitApplyOptions& options, bool is_new,
                                ApplyOutcome& outcome, const MillisClock& now) {
    const std::string subject_text = commit.subject.fmt();
    // The tombstone goes only once the commit may be made: a refused commit leaves it.
    auto clear = [&] {
        if (is_new) clear_tombstone(store, subject_text);
    };
    if (!options.enforce_rights) {
        clear();
        return {};
    }
    // Outside text: "sudo:agent" here names an agent like any other and holds no rights.
    const ForAgent agent = ForAgent::from_text(options.rights_agent.empty() ? commit.signer.fmt() : options.rights_agent);
    if (auto r = rights_rules(store, commit, is_new, outcome, agent); !r) return r;

    // An existing resource is classed by its old state, so an edit that drops the chat log class
    // still has its entries checked.
    const Resource& checked = is_new ? outcome.new_resource : outcome.old_resource;
    if (!commit_destroys(commit) && is_chat_log(checked)) {
        if (auto r = check_chat_log_entries(outcome.changed_entries, now); !r) return r;
    }
    if (commit_destroys(commit) && !is_new) {
        if (auto r = check_destroy_after_genesis(commit, outcome.old_resource); !r) return r;
    }

    Resource& updated = outcome.new_resource;
    const std::string parent_prop = property_url("parent");
    const std::string drive_prop = property_url("drive");
    // The drive follows the parent and replaces a drive named in the commit. If parent P has drive
    // D, the resource gets D; if P has none, P itself becomes the drive. A parent the store cannot
    // return leaves the property untouched. This must run before the policy check below, which
    // reads the drive.
    if (is_new || outcome.changed_property_set.contains(parent_prop)) {
        if (const Value* parent_value = updated.find(parent_prop)) {
            auto parent = store.get_resource(Subject::parse(parent_value->fmt()));
            if (parent) {
                const Value* drive = parent->find(drive_prop);
                std::string text = drive ? drive->fmt() : parent->subject().fmt();
                if (auto r = updated.set(drive_prop, Value::zorbin_url(Subject::parse(text))); !r) return r;
            }
        }
    }

    // Agents are not tied to a drive and skip the policy. A resource without a drive counts as its
    // own, which is how a new top-level drive reaches enrolment.
    if (did_subject_kind(subject_text) != DidSubjectKind::agent) {
        const Value* drive = updated.find(drive_prop);
        const std::string drive_text = drive ? drive->fmt() : updated.subject().fmt();
        DrivePolicy& policy = store.drive_policy();
        switch (policy.status(drive_text)) {
            case DriveStatus::OverQuota:
                return fail(fmt::format("Drive {} has reached its storage quota on this node.", drive_text));
            case DriveStatus::Allowed:
                break;
            case DriveStatus::NotEnrolled: {
                // With signature checks off, the enrolment is requested as sudo rather than in the
                // signer's name. An existing resource cannot enrol its drive; only a commit that
                // creates one can.
                ForAgent owner = options.check_signature ? ForAgent::from_text(commit.signer.fmt()) : ForAgent::sudo();
                if (!is_new || !policy.may_enrol(drive_text, owner)) return fail(policy.refusal(drive_text));
                log_event(spdlog::level::info, kTarget,
                          fmt::format("Enrolling new drive {} for {}", drive_text, owner.fmt()));
                policy.enrol(drive_text);
                break;
            }
        }
    }
    clear();
    return {};
}

// Takes the outcome by value and empties it, so the order of the steps matters: lastCommit and the
// lens values have to be written before the delta is exported, and the new resource can be moved
// only after that.
Result<AppliedCommit> finish_applied_commit(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                            bool is_new, ApplyOutcome outcome) {
    Resource& updated = outcome.new_resource;
    // Class constraints are nested under the schema check, so check_constraints has no effect when
    // check_schema is off.
    if (options.check_schema) {
        if (auto r = check_required_props(updated, store); !r) return std::unexpected(r.error());
        if (options.check_constraints) {
            if (auto r = check_class_constraints(store, updated); !r) return std::unexpected(r.error());
        }
    }
    auto commit_resource = into_resource(commit, store);
    if (!commit_resource) return std::unexpected(commit_resource.error());
    if (is_new || !is_chat_log(updated)) {
        // The store's own write goes under its own peer id (see Storelike::document_peer).
        if (updated.crdt_doc()) (void)set_crdt_peer_id(*updated.crdt_doc(), store.document_peer());
        // A chat log that already existed keeps the lastCommit it had.
        if (auto r = set_validated(updated, store, property_url("lastCommit"),
                                   Value::zorbin_url(commit_resource->subject()));
            !r)
            return std::unexpected(r.error());
    }
    // A destroyed resource has no new state to compare. For a new resource the null pointer makes
    // the lens-written values plain additions.
    if (!commit_destroys(commit)) {
        auto lenses = store.lens_registry().snapshot();
        diff_resource_atoms(*lenses, is_new ? nullptr : &outcome.old_resource, updated, outcome.atoms_to_add,
                            outcome.atoms_to_remove);
    }
    AppliedCommit applied;
    applied.commit = commit;
    applied.commit_resource = std::move(*commit_resource);
    // Exports what was added since the version taken before the commit; without such a version the
    // delta stays unset.
    if (outcome.version_vector_before) applied.crdt_delta = updated.export_crdt_updates(*outcome.version_vector_before);
    applied.atoms_to_add = std::move(outcome.atoms_to_add);
    applied.atoms_to_remove = std::move(outcome.atoms_to_remove);
    applied.changed_properties = std::move(outcome.changed_property_set);
    applied.origin = options.origin;
    // The two optional resources tell the cases apart: a create carries only the new one, an edit
    // both, and a destroy of an existing resource only the old one.
    if (!commit_destroys(commit)) applied.new_resource = std::move(updated);
    if (!is_new) applied.old_resource = std::move(outcome.old_resource);
    return applied;
}

// Consumes the stored resource and works on the outcome built from it, so an error at a later step
// discards the changed copy and the caller gets no partial result. The identity and causality
// checks come before the rules, which may alter the new resource.
Result<AppliedCommit> apply_validated_commit(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                             bool is_new, Resource stored, const MillisClock& now) {
    auto outcome = apply_commit_update(commit, std::move(stored));
    if (!outcome) return std::unexpected(outcome.error());
    if (auto r = check_content_identity(commit, is_new, *outcome); !r) return std::unexpected(r.error());
    if (options.causality_guard) {
        if (auto r = causality_guard(commit, is_new, *outcome); !r) return std::unexpected(r.error());
    }
    if (auto r = check_commit_rules(store, commit, options, is_new, *outcome, now); !r)
        return std::unexpected(r.error());
    return finish_applied_commit(store, commit, options, is_new, std::move(*outcome));
}

Result<AppliedCommit> apply_changes(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                    const MillisClock& now) {
    auto validated = validate_commit(commit, store, options, now);
    if (!validated) return std::unexpected(validated.error());
    return apply_validated_commit(store, commit, options, validated->is_new, std::move(validated->stored), now);
}

}  // namespace velvary::zorbin
