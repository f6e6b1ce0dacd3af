/*
 * Converts pads and media readings from the device layer into party records, turns a party media
 * action back into the layer's own, and reduces session phases and seats to the types the focus
 * and seating rules take.
 */
#pragma once
// Between the device layer's values and the party's records.

#include <span>
#include <vector>

#include "velvary/daemon/devices/controller_rules.hpp"
#include "velvary/daemon/games/focus_rules.hpp"
#include "velvary/platform/controllers.hpp"
#include "velvary/platform/media_sessions.hpp"
#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::daemon {

protocol::ControllerState controller_state(const platform::EncodedPad& pad);
std::vector<protocol::ControllerState> controller_states(std::span<const platform::EncodedPad> frame);

protocol::NowPlaying now_playing(const platform::MediaReading& reading);
platform::MediaAction media_action(protocol::MediaAction action);

WatchedPhase watched_phase(protocol::SessionPhase phase);

// choose_seating binds a controller to the first seated player without one, so the order of these
// views decides who gets it.
std::vector<SeatView> seat_views(std::span<const protocol::Seat> seats);

}  // namespace velvary::daemon
