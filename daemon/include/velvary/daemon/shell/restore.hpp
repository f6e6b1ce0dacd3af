#pragma once
// Putting a party carried across a restart back into the daemon's party.

#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

// The whole restore on the daemon state, once, before the lobby starts: the
// room log comes back with its numbering, then the party from the rest of
// the carry as one RestoreParty event. The party state machine does the
// restoring (players, seats, colours, profiles, per-player values the store
// did not already give, playlist, history and game settings).
void restore_party(DaemonState& state, protocol::PartyCarry carry);

}  // namespace velvary::daemon
