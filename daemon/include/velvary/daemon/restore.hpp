#pragma once
// Putting a party carried across a restart back into the daemon's party.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

// The party state machine does the restoring; the host only hands the carry on.
// Players, seats, colours, profiles, per-player values the store did not
// already give, playlist, history and game settings; the effects start
// with StateChanged.
core::Effects restore_carried_party(core::PartyModel& model, protocol::PartyCarry carry);

}  // namespace velvary::daemon
