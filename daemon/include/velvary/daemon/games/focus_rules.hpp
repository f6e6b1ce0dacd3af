#pragma once
// The decisions of the focus watch, apart from the daemon state: who holds
// the screen, when a game that lost it is paused, when it is resumed, and
// when a warmed-up game that the party switched to is started.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "velvary/platform/foreground.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::daemon {

using FocusClock = std::chrono::steady_clock;
using FocusInstant = FocusClock::time_point;

inline constexpr std::chrono::milliseconds focus_pause_delay{500};
inline constexpr std::chrono::milliseconds focus_resume_delay{300};
inline constexpr std::chrono::milliseconds waiting_game_delay{300};

// game: the game's process (or one it started) holds the screen;
// undecided: no foreground window, or another game of ours holds it;
// elsewhere: the lobby or a program the daemon did not start holds it.
enum class ScreenOwner { game, undecided, elsewhere };

// The foreground process's chain (it and its ancestors) and its canonical
// image path (none when it has no path or the path cannot be resolved).
struct ForegroundView {
    std::vector<pid_t> chain;
    std::optional<std::filesystem::path> canonical_path;
};

// None when no window is in front.
std::optional<ForegroundView> look_at_foreground(platform::ForegroundProbe& probe);

// Whether a game holds the screen: its child process is in the chain, or the
// canonical form of its launch command equals the foreground's canonical path.
bool game_holds_screen(const ForegroundView& view, std::optional<pid_t> child_pid,
                       const std::optional<std::filesystem::path>& command);

struct FocusWatch {
    std::optional<FocusInstant> lost_since;
    std::optional<FocusInstant> back_since;
    std::optional<json::Uuid> session;
    bool seen_in_front = false;
    bool paused_by_focus = false;
    bool lost_while_paused = false;

    friend bool operator==(const FocusWatch&, const FocusWatch&) = default;
};

// The phases the watch tells apart.
enum class WatchedPhase { running, paused, other };

struct WatchedSession {
    json::Uuid id;
    WatchedPhase phase = WatchedPhase::other;
};

enum class FocusStep { nothing, pause, resume };

// One look of the watch; `owner` matters only for running and paused sessions.
FocusStep step_focus_watch(FocusWatch& watch, FocusInstant now, const std::optional<WatchedSession>& active,
                           ScreenOwner owner);

struct WaitingGameWatch {
    std::optional<std::string> game;
    std::optional<FocusInstant> since;
    bool armed = false;

    friend bool operator==(const WaitingGameWatch&, const WaitingGameWatch&) = default;
};

// The waiting game to start, once it got the screen after being behind
// another window and kept it for 0.3 s.
std::optional<std::string> step_waiting_game_watch(WaitingGameWatch& watch, FocusInstant now,
                                                   const std::optional<std::string>& waiting_game,
                                                   bool holds_screen);

}  // namespace velvary::daemon
