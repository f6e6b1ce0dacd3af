/*
 * Logs requests to apply an update or switch the lobby without acting on them; the outbox goes
 * unused, so the asking connection gets no reply from here.
 */
#include "velvary/daemon/host_actions.hpp"
#include "velvary/daemon/logging.hpp"

namespace velvary::daemon {

void carry_out_apply_update(DaemonState&, const ConnectionOutbox&) {
    logging::debug("host action not carried out", {logging::field("action", "apply_update")});
}

void carry_out_switch_lobby(DaemonState&, const ConnectionOutbox&, host::SwitchLobby) {
    logging::debug("host action not carried out", {logging::field("action", "switch_lobby")});
}

}  // namespace velvary::daemon
