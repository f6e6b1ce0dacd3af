#pragma once
// One import identity (parent, localId), one stored record: copies of an
// identity stand side by side only under a reviewed decision naming one
// primary copy and consolidating the copies' values field by field. Every
// commit passes through this check before anything of it is written.

#include <optional>
#include <string>

#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

inline constexpr std::string_view import_identity_lock_prefix = "import-identity:";

// "import-identity:" and the compact JSON array [canonical parent, localId].
std::string import_identity_lock_key(const Subject& parent, std::string_view local_id);

// The held lock of the new resource's identity (the caller keeps it until its
// batch is written), nothing when it has none, or why the commit is refused.
// Runs under the commit subject's lock.
Result<std::optional<SubjectLock>> check_import_identity(Db& db, const AppliedCommit& applied);

}  // namespace velvary::zorbin::db
