#pragma once
// Carrying out the host actions the router sorted out (see router.hpp),
// after `host_action_refusal` let them through. Each family has its own
// rule (host_declarations.hpp, host_devices.hpp, host_restarts.hpp); all run
// on the state's strand and only queue, signal or start tasks.

#include "velvary/daemon/connections/router.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

void carry_out_host_action(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           HostAction action);

// A room-log line from the game being played.
void carry_out_room_log(DaemonState& state, host::RoomLog action);

}  // namespace velvary::daemon
