#pragma once
// Commands, actions and phone screens a connection declares, and what the
// daemon's own web server drives: the player store and playtests.

#include "velvary/daemon/connections/router.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// From the daemon's own web server.
void carry_out_player_store_drives(Services& services, host::PlayerStoreDrives action);
void carry_out_playtests(Services& services, const core::PartyModel& party, const ClockSource& now, host::Playtests action);

// Commands, actions and phone screens.
void carry_out_declaration(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           host::Declaration action);
void carry_out_phone_screen(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                            host::PhoneScreen action);

}  // namespace velvary::daemon
