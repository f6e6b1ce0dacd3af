// Saving a resource: its pending changes, signed by the caller, applied
// through the store as the store's own agent.
#include "velvary/zorbin/resource_save.hpp"

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/client/commit_post.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

// The signature, the timestamp and the rights were the signer's business;
// the store still holds the new version to its classes.
Result<CommitApplyOptions> store_agent_options(Storelike& store) {
    // A store without an agent fails here, before the commit reaches it.
    auto agent = store.require_agent();
    if (!agent) return std::unexpected(agent.error());
    CommitApplyOptions options;
    options.rights_agent = agent->subject.fmt();
    options.check_schema = true;
    options.check_constraints = true;
    options.update_indexes = true;
    options.check_signature = false;
    options.check_timestamp = false;
    options.enforce_rights = false;
    options.causality_guard = false;
    return options;
}

// Any one of the four is enough: a builder that only has destroy set still leads to a signed
// commit.
bool has_pending_changes(const CommitBuilder& builder) {
    return !builder.set.empty() || !builder.remove.empty() || builder.crdt_update || builder.destroy;
}

// An http or https URL of a server other than the store's own.
bool names_remote_server(const Subject& subject, const Storelike& store) {
    // Parsed again with the store's base URL, so that the kind is judged from this store's side
    // and not from how the subject was first parsed.
    Subject parsed = Subject::parse(subject.fmt(), store.base_url());
    if (parsed.kind() != Subject::Kind::External) return false;
    const std::string& scheme = parsed.url().scheme();
    // External subjects with another scheme are not posted anywhere.
    return scheme == "http" || scheme == "https";
}

}  // namespace

// The answer to a save without changes. The commit has a subject, signer and time but no
// signature, and nothing is stored. new_resource is built from the subject alone, while
// old_resource is a copy of the current state.
AppliedCommit empty_commit_response(const Resource& resource, const Subject& signer, std::int64_t now) {
    AppliedCommit out;
    out.commit.subject = resource.subject();
    out.commit.signer = signer;
    out.commit.created_at = now;
    out.new_resource = Resource(resource.subject().fmt());
    out.old_resource = resource.clone();
    return out;
}

Result<AppliedCommit> Resource::save(Storelike& store, const Commit& commit) {
    auto options = store_agent_options(store);
    if (!options) return std::unexpected(options.error());
    auto applied = store.save_commit(commit, *options);
    if (!applied) return std::unexpected(applied.error());
    // The document is taken over only if the saved version has one; without it the local document
    // stays as it is.
    if (applied->new_resource && applied->new_resource->crdt_doc()) {
        if (auto cloned = clone_crdt_doc(*applied->new_resource); !cloned) return std::unexpected(cloned.error());
    }
    // Reached only after the store accepted the commit. A refused commit returns earlier with the
    // pending changes intact, so the save can be tried again.
    reset_commit_builder();
    return std::move(*applied);
}

Result<AppliedCommit> Resource::apply_signed_commit(const Commit& commit, Storelike& store) {
    auto options = store_agent_options(store);
    if (!options) return std::unexpected(options.error());
    auto applied = store.save_commit(commit, *options);
    if (!applied) return std::unexpected(applied.error());
    // Here any new version is cloned from, with or without a document, where save() asks for the
    // document first.
    if (applied->new_resource) {
        if (auto cloned = clone_crdt_doc(*applied->new_resource); !cloned) return std::unexpected(cloned.error());
    }
    reset_commit_builder();
    return std::move(*applied);
}

Result<AppliedCommit> Resource::save_with_agent(const Agent& agent, Storelike& store) {
    return save_with_agent(agent, store, system_now_millis);
}

// The clock is a parameter so a caller can fix the time; the signature and the empty answer both
// use it.
Result<AppliedCommit> Resource::save_with_agent(const Agent& agent, Storelike& store,
                                                const std::function<std::int64_t()>& now) {
    // Has to run before the check for pending changes, which also looks at crdt_update: edits
    // found only in the document would otherwise be taken for no change.
    if (auto prepared = prepare_crdt_update(crdt_commit_message_now()); !prepared) {
        return std::unexpected(prepared.error());
    }
    if (!has_pending_changes(builder_)) {
        reset_commit_builder();
        return empty_commit_response(*this, agent.subject, now());
    }
    // Signed from a copy: the pending changes stay until the save is through.
    auto commit = sign_at(builder_, agent, store, *this, now);
    if (!commit) return std::unexpected(commit.error());
    // The remote server gets the commit before the local store. If posting fails, nothing has been
    // applied here and the builder still holds the changes.
    if (names_remote_server(commit->subject, store)) {
        if (auto posted = post_commit(*commit, store); !posted) return std::unexpected(posted.error());
    }
    return apply_signed_commit(*commit, store);
}

}  // namespace velvary::zorbin
