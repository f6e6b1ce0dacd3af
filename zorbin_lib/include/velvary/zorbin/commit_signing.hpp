#pragma once
// Signing: a resource's pending changes become one signed commit. Property
// changes are folded into one CRDT update on top of the resource's current
// document; the signature covers the commit's signed text.

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The builder is consumed; the resource and the store are not changed.
Result<Commit> sign_at(CommitBuilder builder, const Agent& agent, Storelike& store, const Resource& resource,
                       const MillisClock& now = system_now_millis);

}  // namespace velvary::zorbin
