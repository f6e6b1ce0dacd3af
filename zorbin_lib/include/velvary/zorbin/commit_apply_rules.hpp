#pragma once
// The last phases of applying a commit: whether the agent may make the
// change (with the chat log and drive rules), the schema checks, and what
// the store keeps of it.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/commit_apply.hpp"
#include "velvary/zorbin/commit_apply_rights.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

struct AppliedCommit {
    Commit commit;
    Resource commit_resource{""};
    std::optional<Resource> new_resource;
    std::optional<Resource> old_resource;
    std::vector<Atom> atoms_to_add;
    std::vector<Atom> atoms_to_remove;
    std::set<std::string> changed_properties;
    std::optional<std::string> origin;
    std::optional<Bytes> crdt_delta;
};

// Rights, chat log and drive rules. Writes to the store only when they all
// pass: the tombstone of a re-created subject, and a newly enrolled drive.
Result<void> check_commit_rules(Storelike& store, const Commit& commit, const CommitApplyOptions& options, bool is_new,
                                ApplyOutcome& outcome, const MillisClock& now = system_now_millis);

// Required properties and class constraints, the commit's resource form, lastCommit.
Result<AppliedCommit> finish_applied_commit(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                            bool is_new, ApplyOutcome outcome);

// Everything after validation: update, identity, causality guard, rules, schema.
Result<AppliedCommit> apply_validated_commit(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                             bool is_new, Resource stored,
                                             const MillisClock& now = system_now_millis);

// A received commit end to end: validation, then everything after it. Writes
// nothing but a cleared tombstone and a drive enrolment; the caller stores the result.
Result<AppliedCommit> apply_changes(Storelike& store, const Commit& commit, const CommitApplyOptions& options,
                                    const MillisClock& now = system_now_millis);

}  // namespace velvary::zorbin
