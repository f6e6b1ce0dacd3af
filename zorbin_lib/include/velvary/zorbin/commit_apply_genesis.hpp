#pragma once
// The first commit of a resource whose subject comes from its genesis
// certificate: the pending changes travel as a CRDT update that also holds
// the certificate, and the creating agent signs it.

#include <optional>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// While a genesis commit is built and signed it carries this subject; its
// signed text leaves it out and it is replaced before anything is stored.
inline constexpr std::string_view genesis_placeholder_subject = "did:qv:genesis";

// A certificate passed in must name the agent as signer; without one a fresh
// one is made. The store is only read, to find the parent's drive.
Result<Commit> create_genesis_commit(CommitBuilder builder, const std::optional<GenesisCertificate>& certificate,
                                     const Agent& agent, Storelike& store, const MillisClock& now = system_now_millis);

}  // namespace velvary::zorbin
