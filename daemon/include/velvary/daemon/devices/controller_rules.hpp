#pragma once
// The decisions of the lobby's controller input, apart from the daemon
// state: which buttons a frame newly presses, the Back toggle of the overlay,
// which seat a pressed controller takes, and when controller use is
// reported as activity.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/platform/controllers.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::daemon {

using InputClock = std::chrono::steady_clock;
using InputInstant = InputClock::time_point;

// A Back press this soon after a client opened the overlay does not close it.
inline constexpr std::chrono::milliseconds overlay_close_guard{600};
inline constexpr std::chrono::seconds activity_interval{1};
// Axes beyond this either way count as use.
inline constexpr std::int16_t activity_dead_zone = 8000;

// Remembers each controller's buttons from the previous frame.
class PressTracker {
public:
    // The newly pressed bits of each controller of the frame, in frame order
    // (all its bits for a controller not in the previous frame). Afterwards
    // the frame's buttons are remembered and absent controllers forgotten.
    std::vector<std::uint32_t> step(std::span<const platform::EncodedPad> frame);

private:
    std::map<std::string, std::uint32_t> last_;
};

// The first controller in frame order whose new presses include Back.
std::optional<std::size_t> first_back_press(std::span<const std::uint32_t> newly_pressed);

enum class OverlayToggle { open, close, none };

// What a Back press does: opens a closed overlay; closes an open one unless
// a client opened it less than 600 ms ago.
OverlayToggle back_toggle(bool overlay_open, std::optional<InputInstant> overlay_opened_at, InputInstant now);

// Whether these new presses seat a player: A, B, X, Y or Start, while the
// overlay is open or no session is active.
bool seating_press(std::uint32_t newly_pressed, bool overlay_open, bool has_active_session);

enum class SeatKind { local, remote, ai, empty };

struct SeatView {
    SeatKind kind = SeatKind::empty;
    std::optional<json::Uuid> player;  // local and remote
    std::optional<std::string> controller;
};

struct SeatingChoice {
    enum class Kind { nothing, bind, join };
    Kind kind = Kind::nothing;
    std::optional<json::Uuid> player;  // bind

    friend bool operator==(const SeatingChoice&, const SeatingChoice&) = default;
};

// Nothing when every seat is taken and has a controller, or a player
// already holds this one; else binding it to the first seated player
// without one; else a new player.
SeatingChoice choose_seating(std::span<const SeatView> seats, std::string_view controller);

// "Player <count + 1>".
std::string new_player_name(std::size_t players);

// Whether a controller is in use: a button held or an axis beyond the dead zone.
bool controller_in_use(const platform::EncodedPad& pad);

// At most one activity report per controller and second.
class ActivityTracker {
public:
    // True (and the time remembered) when this use is to be reported.
    bool should_report(const platform::EncodedPad& pad, InputInstant now);

private:
    std::map<std::string, InputInstant> last_;
};

}  // namespace velvary::daemon
