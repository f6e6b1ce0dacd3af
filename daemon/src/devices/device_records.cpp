/*
 * Translates between the platform's device types, the protocol's message types and the small views
 * that the daemon's rules work on. Each function builds its result from its argument alone and
 * keeps no state.
 */
#include "velvary/daemon/devices/device_records.hpp"

namespace velvary::daemon {

protocol::ControllerState controller_state(const platform::EncodedPad& pad) {
    // The values go in by position, so their order has to follow the members of ControllerState.
    return protocol::ControllerState{pad.controller, pad.axes, pad.buttons};
}

std::vector<protocol::ControllerState> controller_states(std::span<const platform::EncodedPad> frame) {
    std::vector<protocol::ControllerState> out;
    out.reserve(frame.size());
    for (const auto& pad : frame) {
        out.push_back(controller_state(pad));
    }
    return out;
}

protocol::NowPlaying now_playing(const platform::MediaReading& reading) {
    protocol::NowPlaying np;
    np.title = reading.title;
    np.artist = reading.artist;
    np.playing = reading.playing;
    np.source = reading.source;
    return np;
}

// Without a default label the compiler can warn about an action that has no case; the return at
// the end covers a value outside the enum.
platform::MediaAction media_action(protocol::MediaAction action) {
    switch (action) {
        case protocol::MediaAction::play_pause: return platform::MediaAction::play_pause;
        case protocol::MediaAction::next_track: return platform::MediaAction::next_track;
        case protocol::MediaAction::previous_track: return platform::MediaAction::previous_track;
        case protocol::MediaAction::resume: return platform::MediaAction::resume;
    }
    return platform::MediaAction::play_pause;
}

WatchedPhase watched_phase(protocol::SessionPhase phase) {
    switch (phase) {
        case protocol::SessionPhase::running: return WatchedPhase::running;
        case protocol::SessionPhase::paused: return WatchedPhase::paused;
        // The focus watch clears its marks and timers for this phase, so anything besides running
        // and paused ends a pending pause or resume there.
        default: return WatchedPhase::other;
    }
}

// Views keep the order of the seats. The controller is taken over whoever sits there, while the
// player is set only for local and remote seats.
std::vector<SeatView> seat_views(std::span<const protocol::Seat> seats) {
    std::vector<SeatView> out;
    out.reserve(seats.size());
    for (const auto& seat : seats) {
        SeatView view;
        view.controller = seat.controller;
        if (const auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) {
            view.kind = SeatKind::local;
            view.player = local->player_id;
        } else if (const auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) {
            view.kind = SeatKind::remote;
            view.player = remote->player_id;
        } else if (std::holds_alternative<protocol::SeatAi>(seat.occupant)) {
            view.kind = SeatKind::ai;
        } else {
            // Any other occupant counts as empty, so a new occupant type would land here without a
            // compile error.
            view.kind = SeatKind::empty;
        }
        out.push_back(std::move(view));
    }
    return out;
}

}  // namespace velvary::daemon
