#pragma once
// Putting a party carried across a restart back into the daemon's party.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

// The party state machine does the restoring; the host only hands the carry on.
// Players, seats, colours, profiles, per-player values the store did not
// already give, playlist, history and game settings; the effects start
// with StateChanged.
core::Effects restore_carried_party(core::PartyModel& model, protocol::PartyCarry carry);

// The whole restore on the daemon state, once, before the lobby starts: the
// room log comes back with its numbering, the party from the rest of the
// carry, and the room log's last look at the party becomes the restored one,
// so the restore itself writes no lines. Then its effects run.
void restore_party(DaemonState& state, protocol::PartyCarry carry);

}  // namespace velvary::daemon
