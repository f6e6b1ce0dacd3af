// Saving a resource: its pending changes, signed by the caller, applied
// through the store as the store's own agent.
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

Result<AppliedCommit> Resource::save(Storelike& store, const Commit& commit) {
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
    auto applied = store.save_commit(commit, options);
    if (!applied) return std::unexpected(applied.error());
    if (applied->new_resource && applied->new_resource->crdt_doc()) {
        if (auto cloned = clone_crdt_doc(*applied->new_resource); !cloned) return std::unexpected(cloned.error());
    }
    reset_commit_builder();
    return std::move(*applied);
}

}  // namespace velvary::zorbin
