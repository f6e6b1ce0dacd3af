/*
 * Answers a rumble request with a debug line only; the state is not touched.
 */
#include "velvary/daemon/host_actions.hpp"
#include "velvary/daemon/logging.hpp"

namespace velvary::daemon {

void carry_out_rumble(DaemonState&, host::Rumble) {
    logging::debug("host action not carried out", {logging::field("action", "rumble")});
}

}  // namespace velvary::daemon
