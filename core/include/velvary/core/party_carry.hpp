#pragma once
// The party across a restart of the daemon: what the old process carries
// out and how the new one takes it back.

#include "velvary/core/effects.hpp"
#include "velvary/core/ids.hpp"
#include "velvary/core/model.hpp"
#include "velvary/protocol/records/saved.hpp"

#include <memory>

namespace velvary::core {

using protocol::PartyCarry;

// The party every daemon starts with: four empty seats, nothing else.
PartyModel default_party(std::shared_ptr<IdSource> ids = nullptr);

// Everything the party keeps across a restart; the room log is left to the host.
PartyCarry build_party_carry(const PartyModel& model);

// Puts a carried party into a freshly started one whose player store values
// are already loaded (those win over the carried ones). Never fails; the
// effects start with a StateChanged.
Effects restore_party_carry(PartyModel& model, PartyCarry carry);

}  // namespace velvary::core
