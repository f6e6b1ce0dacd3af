#include "velvary/daemon/shell/host_restarts.hpp"

#include "velvary/daemon/shell/focus_watch.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/daemon/shell/restart_steps.hpp"

namespace velvary::daemon {

// Both answer only a refusal; a restart that goes ahead ends the evening at
// the next pass without a word to the sender.
void carry_out_apply_update(DaemonState& state, const ConnectionOutbox& outbox) {
    if (auto restarted = restart_into_update(state.restarts, state.party, state.processes, state.room_log,
                                              foreground_canonical_path(state.devices)); !restarted)
        send_error(outbox, restarted.error());
}

void carry_out_switch_lobby(DaemonState& state, const ConnectionOutbox& outbox, host::SwitchLobby action) {
    if (auto switched = switch_lobby_of(state, action.lobby); !switched) send_error(outbox, switched.error());
}

}  // namespace velvary::daemon
