#pragma once
// A game's rumble request for a controller of one of its players.

#include "velvary/daemon/connections/router.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

void carry_out_rumble(DaemonState& state, host::Rumble action);

}  // namespace velvary::daemon
