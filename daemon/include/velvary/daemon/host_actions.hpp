#pragma once
// Carrying out the host actions the router sorted out (see router.hpp),
// after `host_action_refusal` let them through. Each family has its own
// rule; all run on the state's strand and only queue, signal or start tasks.

#include "velvary/daemon/router.hpp"
#include "velvary/daemon/state.hpp"

namespace velvary::daemon {

void carry_out_host_action(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           HostAction action);

// Restarts with the party: an update, another lobby.
void carry_out_apply_update(DaemonState& state, const ConnectionOutbox& outbox);
void carry_out_switch_lobby(DaemonState& state, const ConnectionOutbox& outbox, host::SwitchLobby action);

// A game's rumble request for a controller of one of its players.
void carry_out_rumble(DaemonState& state, host::Rumble action);

// From the daemon's own web server.
void carry_out_player_store_drives(DaemonState& state, host::PlayerStoreDrives action);
void carry_out_playtests(DaemonState& state, host::Playtests action);

// A room-log line from the game being played.
void carry_out_room_log(DaemonState& state, host::RoomLog action);

// Commands, actions and phone screens.
void carry_out_declaration(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           host::Declaration action);
void carry_out_phone_screen(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                            host::PhoneScreen action);

}  // namespace velvary::daemon
