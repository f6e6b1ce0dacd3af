#pragma once
// Restarts with the party asked for by a connection: an update, another lobby.

#include "velvary/daemon/connections/router.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

void carry_out_apply_update(DaemonState& state, const ConnectionOutbox& outbox);
void carry_out_switch_lobby(DaemonState& state, const ConnectionOutbox& outbox, host::SwitchLobby action);

}  // namespace velvary::daemon
