/*
 * Applies a commit to a resource and judges the result. apply_commit_update imports the commit's
 * update into the versioned document and records the old and new resource, the changed atoms and
 * the version facts in an ApplyOutcome. Both checks read that outcome, so they must run after it
 * and with the same commit. One guards the link between a subject and its content, the other
 * refuses updates whose writes had no effect because the client lacked stored history. Nothing
 * here writes to a store.
 */
#include "velvary/zorbin/commit_apply.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/update_diff.hpp"
#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::commit";
// Updates of 16 bytes or fewer skip the search for lost writes in causality_guard; its test for
// pending ops still covers them.
constexpr std::size_t guard_min_update_bytes = 17;

std::vector<Atom> plain_atoms(std::vector<crdt::Atom> atoms) {
    std::vector<Atom> out;
    out.reserve(atoms.size());
    for (auto& a : atoms) out.push_back(Atom{std::move(a.subject), std::move(a.property), std::move(a.value)});
    return out;
}

std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += json::describe_string(items[i]);
    }
    return out + "]";
}

std::string propvals_text(const PropVals& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : values) {
        if (!first) out += ", ";
        first = false;
        out += json::describe_string(k) + ": " + json::describe_string(v.fmt());
    }
    return out + "}";
}

bool resource_has(const Resource& r, std::string_view property) { return r.find(property) != nullptr; }

// Rebuilds the state the import started from and reviews it against the old resource. The new
// document is checked out at the update's start version and put into a copy of the old resource.
// The commit must have an update and new_resource must hold a document, which apply_step ensures
// before calling.
Result<void> review_import(const Commit& commit, const ApplyOutcome& outcome) {
    auto meta = decode_crdt_blob_meta(*commit.loro_update);
    if (!meta) return fail(fmt::format("Invalid import update metadata: {}", meta.error().message));
    CrdtVersionMap version;
    for (const auto& [peer, counter] : meta->start_version) {
        // A start counter of 5 becomes 4, the last op before the update. A peer at 0 has no
        // earlier op and is left out.
        if (counter >= 1) version.emplace(peer, counter - 1);
    }
    // No peer had an earlier op, so there is no base to compare and the review passes.
    if (version.empty()) return {};
    auto checked_out = checkout_crdt_doc(*outcome.new_resource.crdt_doc(), version);
    if (!checked_out) return std::unexpected(checked_out.error());
    Resource base = outcome.old_resource.clone();
    base.from_crdt_doc(std::move(*checked_out));
    if (auto r = check_import_review(&outcome.old_resource, base); !r) return r;
    return check_link_review(&outcome.old_resource, base);
}

Result<ApplyOutcome> apply_step(const Commit& commit, Resource resource) {
    ApplyOutcome out;
    // Cloned before anything is imported, since the later checks compare against this state.
    out.old_resource = resource.clone();
    if (commit.loro_update) {
        if (auto m = resource.ensure_materialized(); !m) return std::unexpected(m.error());
        if (!resource.crdt_doc()) return fail("versioned state not loaded — call ensure_materialized() first");
        const CrdtDoc doc = *resource.crdt_doc();
        // Both versions must be read before the import; new_ops is found by comparing the vector
        // taken here with the one afterwards.
        out.version_before = crdt_frontiers(doc);
        out.version_vector_before = crdt_version_vector(doc);
        auto diff = import_crdt_update_and_diff(doc, *commit.loro_update, resource.subject().fmt());
        if (!diff) return std::unexpected(diff.error());
        out.atoms_to_add = plain_atoms(std::move(diff->added_atoms));
        out.atoms_to_remove = plain_atoms(std::move(diff->removed_atoms));
        out.changed_properties = std::move(diff->changed_properties);
        out.changed_entries = chat_entry_changes(diff->entry_changes);
        out.pending_ops = diff->has_pending;
        out.datatypes_changed = diff->datatypes_changed;
        // Stays false when the document already held the ops, which is how causality_guard
        // recognizes a replay.
        out.new_ops = crdt_version_vector(doc) != *out.version_vector_before;

        // Moved in before the review because review_import takes the document from
        // out.new_resource. The local resource must not be used after this.
        out.new_resource = std::move(resource);
        const std::string review = property_url("importReferenceReview");
        // A review is due if the old resource carries an import baseline or a review property, or
        // if this update adds the review property. It is skipped when the update brought no new
        // ops.
        bool reviewed = resource_has(out.old_resource, property_url("importBaseline")) ||
                        resource_has(out.old_resource, review);
        for (const auto& a : out.atoms_to_add) reviewed = reviewed || a.property == review;
        if (out.new_ops && reviewed) {
            if (auto r = review_import(commit, out); !r) return std::unexpected(r.error());
        }
        // Collects properties from added and removed atoms alike, so one that was only removed is
        // listed too.
        for (const auto& a : out.atoms_to_add) out.changed_property_set.insert(a.property);
        for (const auto& a : out.atoms_to_remove) out.changed_property_set.insert(a.property);
        out.new_resource.from_crdt_doc(doc);
    } else {
        out.new_resource = std::move(resource);
    }
    // Runs after the update, so values that this same commit added are removed as well. These
    // atoms join the update's own removals but do not enter changed_property_set.
    if (commit_destroys(commit)) {
        for (auto& a : out.new_resource.to_atoms()) out.atoms_to_remove.push_back(std::move(a));
    }
    return out;
}

}  // namespace

Result<ApplyOutcome> apply_commit_update(const Commit& commit, Resource resource) {
    log_event(spdlog::level::trace, kTarget, "apply_changes");
    auto out = apply_step(commit, std::move(resource));
    if (!out) {
        return fail(fmt::format("Error applying changes to Resource {}. {}", commit.subject.fmt(), out.error().message));
    }
    return out;
}

// Concerns only prop and lens subjects, and not commits that destroy. A new resource must have
// content that yields its subject; for an existing one it is enough that the identity fields
// stayed as they were.
Result<void> check_content_identity(const Commit& commit, bool is_new, const ApplyOutcome& outcome) {
    const std::string& subject = commit.subject.fmt();
    if (commit_destroys(commit)) return {};
    auto kind = did_subject_kind(subject);
    if (kind != DidSubjectKind::prop && kind != DidSubjectKind::lens) return {};
    if (is_new) return verify_content_derived_subject(subject, outcome.new_resource.propvals());
    if (kind == DidSubjectKind::lens) {
        return check_lens_identity_unchanged(outcome.old_resource.propvals(), outcome.new_resource.subject().fmt(),
                                             outcome.new_resource.propvals());
    }
    return check_identity_fields_unchanged(outcome.old_resource, outcome.new_resource);
}

// Tells harmless updates without effect from lost writes. The cheap exits come first; cloning and
// reading the update's intent happen only for an update that brought new ops yet changed no atom.
Result<void> causality_guard(const Commit& commit, bool is_new, const ApplyOutcome& outcome) {
    const std::string subject = commit.subject.fmt();
    const std::size_t update_bytes = commit.loro_update ? commit.loro_update->size() : 0;
    // Stands before the exemptions below, so even a new or genesis commit is refused if its update
    // leaves ops pending.
    if (outcome.pending_ops) {
        log_event(spdlog::level::warn, kTarget,
                  fmt::format("[causality-guard] rejecting commit whose {} update depends on ops missing from the "
                              "stored doc (import left ops pending)",
                              crdt::engine_name),
                  {{"subject", subject}, {"loro_bytes", std::to_string(update_bytes)}});
        return fail(fmt::format(
            "Commit's {} update depends on ops the server does not have — the update was parked as pending and none "
            "of its changes could be applied. An earlier commit from this client likely never arrived. Refetch the "
            "resource and re-send the missing changes. subject={}",
            crdt::engine_name, subject));
    }
    if (is_new || commit.is_genesis.value_or(false)) return {};
    // If this question itself fails, the commit is treated as no repeat and the checks go on.
    if (auto repeat = is_repeat_genesis_by_creator(commit); repeat && *repeat) return {};
    if (commit_destroys(commit) || !commit.loro_update || update_bytes < guard_min_update_bytes) return {};
    // A single added or removed atom shows that the update took hold, and the guard has nothing
    // more to ask.
    if (!outcome.atoms_to_add.empty() || !outcome.atoms_to_remove.empty()) return {};

    if (!outcome.new_ops) {
        log_event(spdlog::level::debug, kTarget, "[causality-guard] accepting idempotent replay (ops already in oplog)",
                  {{"subject", subject}});
        return {};
    }

    auto intent = read_update_intent(*commit.loro_update);
    if (!intent) return std::unexpected(intent.error());
    Resource new_copy = outcome.new_resource.clone();
    Resource old_copy = outcome.old_resource.clone();
    if (auto m = new_copy.ensure_materialized(); !m) return std::unexpected(m.error());
    if (auto m = old_copy.ensure_materialized(); !m) return std::unexpected(m.error());
    if (!new_copy.crdt_doc() || !old_copy.crdt_doc()) return {};
    const PropVals merged = propvals_from_crdt_doc(*new_copy.crdt_doc());

    std::vector<std::string> dropped;
    // Looks for writes that lost. If the stored name is "B" and the update writes "A" but loses,
    // the intent says "A", the merged state says "B", and name is dropped. Had the update written
    // "B" again, the two would match and the commit would pass.
    if (!intent->empty() && crdt_docs_equal_values(*old_copy.crdt_doc(), *new_copy.crdt_doc())) {
        const std::string last_commit = property_url("lastCommit");
        const std::string created_at = property_url("createdAt");
        for (const auto& [property, value] : *intent) {
            // Losing only these two bookkeeping properties does not make a commit fail.
            if (property == last_commit || property == created_at) continue;
            auto it = merged.find(property);
            if (it == merged.end() || !(it->second == value)) dropped.push_back(property);
        }
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : *intent) keys.push_back(k);
    if (dropped.empty()) {
        log_event(spdlog::level::debug, kTarget,
                  "[causality-guard] accepting commit (propval intent is empty or matches stored state)",
                  {{"subject", subject}, {"keys", list_text(keys)}, {"empty_intent", intent->empty() ? "true" : "false"}});
        return {};
    }
    // Last way out for a lost write: overlap with the stored history means the client had seen it
    // and lost a fair race. Only a loss without overlap goes on to the refusal.
    if (crdt_versions_overlap(update_blob_meta(commit.loro_update), *old_copy.crdt_doc())) {
        log_event(spdlog::level::debug, kTarget,
                  "[causality-guard] accepting a concurrent loss (the client's doc carries the stored history, so LWW "
                  "decided against it rather than it never having read the resource)",
                  {{"subject", subject}, {"dropped", list_text(dropped)}});
        return {};
    }
    log_event(spdlog::level::warn, kTarget,
              "[causality-guard] rejecting commit with non-trivial loroUpdate that produced no state changes (silent "
              "LWW loss)",
              {{"subject", subject},
               {"loro_bytes", std::to_string(update_bytes)},
               {"dropped", list_text(dropped)},
               {"incoming_intent", propvals_text(*intent)},
               {"merged_state", propvals_text(merged)}});
    return fail(fmt::format(
        "Commit's {} update produced no state changes — its writes were silently dropped by LWW against stored state. "
        "The client's {} doc wasn't seeded from the server's current state. Refetch the resource and retry the "
        "commit. subject={} dropped={}",
        crdt::engine_name, crdt::engine_name, subject, list_text(dropped)));
}

}  // namespace velvary::zorbin
