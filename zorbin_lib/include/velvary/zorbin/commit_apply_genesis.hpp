#pragma once
// The first commit of a resource whose subject comes from its genesis
// certificate: the pending changes travel as a CRDT update that also holds
// the certificate, and the creating agent signs it.

#include <cstdint>
#include <optional>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/commit.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// While a genesis commit is built and signed it carries a placeholder
// subject; its signed text leaves the subject out and the placeholder is
// replaced before anything is stored, so neither text reaches a signature or
// the store. A resource imported without a subject is built under the first;
// create_genesis_commit names its commit with the second.
inline constexpr std::string_view genesis_placeholder_subject = "did:qv:placeholder";
inline constexpr std::string_view genesis_commit_placeholder_subject = "did:qv:genesis";

// Where the parent is read from to find its drive: wherever the store can
// get it (another server included), or only what the store holds, for a
// caller that others wait on. A parent it cannot get adds no drive.
enum class ParentRead : std::uint8_t { any, held_only };

// A certificate passed in must name the agent as signer; without one a fresh
// one is made. The store is only read, to find the parent's drive.
Result<Commit> create_genesis_commit(CommitBuilder builder, const std::optional<GenesisCertificate>& certificate,
                                     const Agent& agent, Storelike& store, const MillisClock& now = system_now_millis,
                                     ParentRead parent_read = ParentRead::any);

}  // namespace velvary::zorbin
