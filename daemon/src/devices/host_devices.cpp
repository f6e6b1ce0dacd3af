#include "velvary/daemon/devices/host_devices.hpp"

#include "velvary/core/model.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"

namespace velvary::daemon {

// Only the running active session of the sending game finds a controller;
// anything else is dropped without an answer.
void carry_out_rumble(const core::PartyModel& party, const std::shared_ptr<RumbleQueue>& rumble, host::Rumble action) {
    const auto& request = action.request;
    auto controller = core::seat_controller_for_session(party, action.game, request.session, request.seat);
    if (!controller) return;
    queue_rumble(rumble, std::move(*controller), request.weak, request.strong, request.ms);
}

}  // namespace velvary::daemon
