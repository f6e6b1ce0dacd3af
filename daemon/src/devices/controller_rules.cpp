/*
 * Holds the decisions drawn from controller input: which buttons went down, what back does to the
 * overlay, where a controller is seated and when its use is worth reporting. The free functions
 * depend on their arguments alone, while the two trackers remember each controller between calls.
 */
#include "velvary/daemon/devices/controller_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velvary::daemon {

// The result lines up with the frame by index. A bit is new when it is set now and was clear last
// time: 0b0011 followed by 0b0110 gives 0b0100. A pad not seen last time reports all its held
// buttons as new.
std::vector<std::uint32_t> PressTracker::step(std::span<const platform::EncodedPad> frame) {
    std::vector<std::uint32_t> pressed;
    pressed.reserve(frame.size());
    for (const auto& pad : frame) {
        auto it = last_.find(pad.controller);
        pressed.push_back(it == last_.end() ? pad.buttons : pad.buttons & ~it->second);
    }
    // The same pads as last time (every pass while nobody plugs one in or
    // out): the map keeps its entries and takes the new bits.
    bool same_pads = last_.size() == frame.size();
    for (std::size_t i = 0; same_pads && i < frame.size(); ++i) {
        same_pads = last_.contains(frame[i].controller);
    }
    if (same_pads) {
        for (const auto& pad : frame) {
            last_.find(pad.controller)->second = pad.buttons;
        }
        return pressed;
    }
    // Rebuilding from the frame alone forgets unplugged pads, so one that returns starts afresh.
    std::map<std::string, std::uint32_t> next;
    for (const auto& pad : frame) {
        next[pad.controller] = pad.buttons;
    }
    last_ = std::move(next);
    return pressed;
}

std::optional<std::size_t> first_back_press(std::span<const std::uint32_t> newly_pressed) {
    for (std::size_t i = 0; i < newly_pressed.size(); ++i) {
        if ((newly_pressed[i] & platform::bit_back) != 0) {
            return i;
        }
    }
    return std::nullopt;
}

// Within overlay_close_guard of opening, back does nothing, so a quick second press cannot close
// what the first one opened. Without a known opening time it closes at once.
OverlayToggle back_toggle(bool overlay_open, std::optional<InputInstant> overlay_opened_at, InputInstant now) {
    if (!overlay_open) {
        return OverlayToggle::open;
    }
    if (overlay_opened_at && now - *overlay_opened_at < overlay_close_guard) {
        return OverlayToggle::none;
    }
    return OverlayToggle::close;
}

bool seating_press(std::uint32_t newly_pressed, bool overlay_open, bool has_active_session) {
    return (newly_pressed & platform::seating_bits) != 0 && (overlay_open || !has_active_session);
}

// An empty seat list gives no action, because all_of holds for no seats. Otherwise a controller
// that already belongs to a player changes nothing, the first player without a controller comes
// next, and joining is the last resort.
SeatingChoice choose_seating(std::span<const SeatView> seats, std::string_view controller) {
    auto seated = [](const SeatView& s) { return s.kind == SeatKind::local || s.kind == SeatKind::remote; };
    bool any_empty = std::ranges::any_of(seats, [](const SeatView& s) { return s.kind == SeatKind::empty; });
    bool all_bound = std::ranges::all_of(seats, [](const SeatView& s) { return s.controller.has_value(); });
    if (!any_empty && all_bound) {
        return {};
    }
    if (std::ranges::any_of(seats, [&](const SeatView& s) { return seated(s) && s.controller == controller; })) {
        return {};
    }
    for (const SeatView& s : seats) {
        if (seated(s) && !s.controller && s.player) {
            return SeatingChoice{SeatingChoice::Kind::bind, s.player};
        }
    }
    return SeatingChoice{SeatingChoice::Kind::join, std::nullopt};
}

std::string new_player_name(std::size_t players) { return fmt::format("Player {}", players + 1); }

bool controller_in_use(const platform::EncodedPad& pad) {
    if (pad.buttons != 0) {
        return true;
    }
    return std::ranges::any_of(pad.axes, [](std::int16_t a) { return a < -activity_dead_zone || a > activity_dead_zone; });
}

bool ActivityTracker::should_report(const platform::EncodedPad& pad, InputInstant now) {
    if (!controller_in_use(pad)) {
        return false;
    }
    auto it = last_.find(pad.controller);
    if (it != last_.end() && now - it->second < activity_interval) {
        return false;
    }
    // The time is stored only when a report is made, so steady use is reported once per interval
    // instead of postponing the next report.
    last_[pad.controller] = now;
    return true;
}

}  // namespace velvary::daemon
