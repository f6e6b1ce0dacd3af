#pragma once
// The first checks a received commit passes before its update is applied:
// the form of its subject, its signer and signature (with the rules for
// commits that create a "zorbin:" resource), its time, its CRDT parent, and
// the stored resource it changes.

#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;
struct CommitApplyOptions;

// The name of the document engine that commit updates are written in.
inline constexpr std::string_view crdt_engine_name = "Quilt";

// What the later steps of applying a commit go on with.
struct CommitValidation {
    // The resource does not exist yet (or is an agent known only by reference).
    bool is_new = false;
    // A copy of the stored resource, or an empty one for the subject.
    Resource stored{""};
};

// did-form subjects must carry a well-formed identifier; no subject may have a query.
Result<void> check_commit_subject(const Commit& commit);
// The signer's key, the signature over the signed text and the genesis rules.
// Every failure is an UnauthorizedError.
Result<void> verify_commit_signature(const Commit& commit, Storelike& store);
// The stored resource and the destroy / isGenesis / loroUpdate rules.
Result<CommitValidation> load_commit_target(const Commit& commit, Storelike& store, const CommitApplyOptions& options);

// All of the above in order, with the time check when options ask for it.
Result<CommitValidation> validate_commit(const Commit& commit, Storelike& store, const CommitApplyOptions& options,
                                         const MillisClock& now = system_now_millis);

}  // namespace velvary::zorbin
