#pragma once
// A game's rumble request for a controller of one of its players.

#include "velvary/daemon/connections/router.hpp"
#include <memory>

#include "velvary/core/model.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"

namespace velvary::daemon {

void carry_out_rumble(const core::PartyModel& party, const std::shared_ptr<RumbleQueue>& rumble, host::Rumble action);

}  // namespace velvary::daemon
