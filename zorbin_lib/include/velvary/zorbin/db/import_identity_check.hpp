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

// Nothing, or why the commit is refused. Runs inside the commit's turn of
// the writer, so no other write of the identity falls between this check
// and the commit's batch.
Result<void> check_import_identity(Db& db, const AppliedCommit& applied);

}  // namespace velvary::zorbin::db
