#pragma once
// Applying a validated commit to a copy of its resource: importing the CRDT
// update and recording which atoms appeared and disappeared, keeping the
// identity of content-addressed subjects, and the causality guard that
// refuses updates which cannot change what a user sees.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

struct ApplyOutcome {
    Resource old_resource{""};
    Resource new_resource{""};
    std::vector<Atom> atoms_to_add;
    std::vector<Atom> atoms_to_remove;
    std::vector<std::string> changed_properties;
    std::vector<ChatEntryChange> changed_entries;
    std::set<std::string> changed_property_set;
    std::optional<crdt::Frontiers> version_before;
    std::optional<crdt::VersionVector> version_vector_before;
    bool new_ops = false;
    bool pending_ops = false;
    bool datatypes_changed = false;
};

inline bool commit_destroys(const Commit& commit) { return commit.destroy.value_or(false); }

// Imports the commit's update into the resource (the copy made by validation)
// and reports what changed. Errors read "Error applying changes to Resource {}. {}".
Result<ApplyOutcome> apply_commit_update(const Commit& commit, Resource resource);

// A prop or lens subject keeps the identity its defining fields give it.
Result<void> check_content_identity(const Commit& commit, bool is_new, const ApplyOutcome& outcome);

// Refuses an update whose operations wait for ones the store lacks, and one
// whose writes all lost to stored state because the client never saw it.
Result<void> causality_guard(const Commit& commit, bool is_new, const ApplyOutcome& outcome);

}  // namespace velvary::zorbin
