#include "velvary/daemon/devices/host_devices.hpp"

#include "velvary/core/model.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"

namespace velvary::daemon {

// Only the running active session of the sending game finds a controller;
// anything else is dropped without an answer.
void carry_out_rumble(DaemonState& state, host::Rumble action) {
    const auto& request = action.request;
    auto controller = core::seat_controller_for_session(state.party, action.game, request.session, request.seat);
    if (!controller) return;
    queue_rumble(state.devices.rumble, std::move(*controller), request.weak, request.strong, request.ms);
}

}  // namespace velvary::daemon
