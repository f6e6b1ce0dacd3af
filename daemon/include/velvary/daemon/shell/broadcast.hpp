#pragma once
// Sending the party to the connected screens. Overlays get the full
// snapshot, lobbies their view of it, games nothing: they learn the party
// through their session messages and their own view.

#include <string>

#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

// Queues one server message on an outbox.
void send_message(const ConnectionOutbox& outbox, const protocol::ServerMessage& message);

// The party as one game is shown it: no art, no phone screens, no room log,
// and each player's profile key made for that game alone.
protocol::PartySnapshot game_view_snapshot(const DaemonState& state, const std::string& game);

// Brings the room log up to date, then queues "party_state" to every
// overlay (full snapshot) and every connected lobby (the lobby view).
void broadcast_party_state(DaemonState& state);

}  // namespace velvary::daemon
