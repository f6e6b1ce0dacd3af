/*
 * Turns repeated looks at the foreground into pause and resume steps for the active session, and
 * tells when a waiting game has taken the screen. Callers pass in the time and keep the watch
 * structs between calls. A delay has to pass in one unbroken stretch, because a look that says
 * otherwise clears its timer; a step that is reported clears it too.
 */
#include "velvary/daemon/games/focus_rules.hpp"

#include <algorithm>

namespace velvary::daemon {

std::optional<ForegroundView> look_at_foreground(platform::ForegroundProbe& probe) {
    auto front = probe.foreground();
    if (!front) {
        return std::nullopt;
    }
    return ForegroundView{probe.chain(front->pid), platform::canonical_path(front->path)};
}

// The child's process id is tried first, then the path of the program in front. A path that cannot
// be made canonical matches nothing, so two failures are not taken for the same program.
bool game_holds_screen(const ForegroundView& view, std::optional<pid_t> child_pid,
                       const std::optional<std::filesystem::path>& command) {
    if (child_pid && std::ranges::find(view.chain, *child_pid) != view.chain.end()) {
        return true;
    }
    if (!command || !view.canonical_path) {
        return false;
    }
    auto canonical = platform::canonical_path(*command);
    // Path equality compares component by component.
    return canonical && *canonical == *view.canonical_path;
}

FocusStep step_focus_watch(FocusWatch& w, FocusInstant now, const std::optional<WatchedSession>& active,
                           ScreenOwner owner) {
    if (!active) {
        w = FocusWatch{};
        return FocusStep::nothing;
    }
    if (w.session != active->id) {
        w = FocusWatch{};
        w.session = active->id;
    }
    switch (active->phase) {
        case WatchedPhase::running:
            w.lost_while_paused = false;
            w.back_since.reset();
            // The session runs again although the resume did not come from this watch, whose own
            // resume clears the mark. The game has to be seen in front once more before losing the
            // screen counts.
            if (w.paused_by_focus) {
                w.paused_by_focus = false;
                w.seen_in_front = false;
            }
            switch (owner) {
                case ScreenOwner::game:
                    w.seen_in_front = true;
                    w.lost_since.reset();
                    return FocusStep::nothing;
                case ScreenOwner::undecided: w.lost_since.reset(); return FocusStep::nothing;
                case ScreenOwner::elsewhere:
                    // A game that is still starting has not held the screen yet, so other windows
                    // in front do not pause it.
                    if (!w.seen_in_front) {
                        return FocusStep::nothing;
                    }
                    // Only the first look away sets the time. If the looks at t and t +
                    // focus_pause_delay both find the game elsewhere, with no other answer between
                    // them, the second one pauses.
                    if (!w.lost_since) {
                        w.lost_since = now;
                    }
                    if (now - *w.lost_since >= focus_pause_delay) {
                        w.seen_in_front = false;
                        w.lost_since.reset();
                        w.paused_by_focus = true;
                        return FocusStep::pause;
                    }
                    return FocusStep::nothing;
            }
            return FocusStep::nothing;
        case WatchedPhase::paused:
            switch (owner) {
                case ScreenOwner::elsewhere:
                    w.lost_while_paused = true;
                    w.back_since.reset();
                    return FocusStep::nothing;
                case ScreenOwner::undecided: w.back_since.reset(); return FocusStep::nothing;
                case ScreenOwner::game:
                    // A pause made by someone else is left alone as long as the game was not seen
                    // losing the screen during it. Once it has gone elsewhere and come back, it is
                    // resumed like a pause of this watch.
                    if (!w.paused_by_focus && !w.lost_while_paused) {
                        w.back_since.reset();
                        return FocusStep::nothing;
                    }
                    if (!w.back_since) {
                        w.back_since = now;
                    }
                    if (now - *w.back_since >= focus_resume_delay) {
                        w.lost_while_paused = false;
                        w.back_since.reset();
                        // With this mark cleared, the running branch leaves seen_in_front set, so
                        // the next loss of the screen can pause the game again.
                        w.paused_by_focus = false;
                        w.seen_in_front = true;
                        return FocusStep::resume;
                    }
                    return FocusStep::nothing;
            }
            return FocusStep::nothing;
        case WatchedPhase::other:
            w.lost_since.reset();
            w.back_since.reset();
            w.seen_in_front = false;
            w.paused_by_focus = false;
            w.lost_while_paused = false;
            return FocusStep::nothing;
    }
    return FocusStep::nothing;
}

// `armed` means the game was seen away from the screen since it began to wait or was last
// returned. A game already in front at the start is therefore not returned until it has left and
// come back.
std::optional<std::string> step_waiting_game_watch(WaitingGameWatch& w, FocusInstant now,
                                                   const std::optional<std::string>& waiting_game,
                                                   bool holds_screen) {
    if (!waiting_game) {
        w = WaitingGameWatch{};
        return std::nullopt;
    }
    if (w.game != waiting_game) {
        w.game = waiting_game;
        w.since.reset();
        w.armed = false;
    }
    if (!holds_screen) {
        w.armed = true;
        w.since.reset();
        return std::nullopt;
    }
    if (!w.armed) {
        return std::nullopt;
    }
    if (!w.since) {
        w.since = now;
    }
    if (now - *w.since >= waiting_game_delay) {
        w.armed = false;
        w.since.reset();
        return w.game;
    }
    return std::nullopt;
}

}  // namespace velvary::daemon
