#pragma once
// What a save gives back when there was nothing to save.

#include <cstdint>

#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

// An unsigned commit stamped now by signer, an empty resource for the same
// subject as the new version, a copy of the resource as the old one, and no
// atoms. Nothing is written anywhere.
AppliedCommit empty_commit_response(const Resource& resource, const Subject& signer, std::int64_t now);

}  // namespace velvary::zorbin
