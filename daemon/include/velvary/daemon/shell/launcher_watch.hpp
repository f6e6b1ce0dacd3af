#pragma once
// The way back to the lobby without touching the PC: while the lobby has no
// connection, a Back press on any pad launches it again. A thread of its
// own waits for pad events; each press is one step on the state.

#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// One Back press: launches the lobby when it is not connected, also after
// its end was recorded as a game issue.
void on_launcher_back_press(DaemonState& state, const GameId& lobby);

// Starts the "velvary-launcher-watch" thread and returns at once; the serve
// loop calls it once, outside desktop mode, and ends it with its other
// device threads.
void start_launcher_watch(const SharedState& shared, GameId lobby);

}  // namespace velvary::daemon
