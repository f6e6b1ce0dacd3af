/*
 * Turns what holds the host's screen into party events: the overlay opens when the running game
 * loses the screen, closes when the party returns to it, and a waiting game is started when it is
 * brought to the front. Each pass reduces the foreground and the party's state to a few facts and
 * feeds them to step functions, whose memory lives in state.devices between passes. The session
 * rule runs before the waiting-game rule, so the second one reads the party as the first one's
 * dispatch left it.
 */
#include "velvary/daemon/shell/focus_watch.hpp"

#include "velvary/core/events.hpp"
#include "velvary/core/model.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace {

// Without a probe the answer is the same nullopt as for a look that found nothing, so callers
// handle one empty case.
std::optional<ForegroundView> look(const Devices& devices) {
    if (!devices.foreground_probe) return std::nullopt;
    return look_at_foreground(*devices.foreground_probe);
}

WatchedPhase watched_phase(protocol::SessionPhase phase) {
    switch (phase) {
        case protocol::SessionPhase::running: return WatchedPhase::running;
        case protocol::SessionPhase::paused: return WatchedPhase::paused;
        default: return WatchedPhase::other;
    }
}

}  // namespace

std::optional<std::filesystem::path> foreground_canonical_path(const Devices& devices) {
    auto view = look(devices);
    if (!view) return std::nullopt;
    return std::move(view->canonical_path);
}

void watch_focus(DaemonState& state) {
    // Read once, so that both rules of a pass measure against the same instant.
    const auto now = state.now();
    // The foreground is asked once per pass, and only when a rule needs it.
    std::optional<std::optional<ForegroundView>> seen;
    // The outer optional of seen tells whether the look was made, the inner one whether it gave an
    // answer. A look that came back empty therefore still counts as made and is not repeated for
    // the second rule.
    auto owner_of = [&](const GameId& game) {
        if (!seen) seen = look(state.devices);
        return screen_owner(state.processes, state.party.lobby_game, *seen, game);
    };

    std::optional<WatchedSession> active;
    ScreenOwner owner = ScreenOwner::undecided;
    if (const auto& session = state.party.active_session) {
        active = WatchedSession{session->id, watched_phase(session->phase)};
        // In any other phase, or with no session at all, owner stays undecided and this rule costs
        // no look at the foreground.
        if (active->phase != WatchedPhase::other) owner = owner_of(session->game);
    }
    // Copied before the step, which may set the flag; comparing the two afterwards logs the change
    // once and not on every pass.
    const bool seen_before = state.devices.focus_watch.seen_in_front;
    const FocusStep step = step_focus_watch(state.devices.focus_watch, now, active, owner);
    // What the pause rule waits for: it pauses only a game seen in front.
    if (!seen_before && state.devices.focus_watch.seen_in_front)
        logging::debug("the running game holds the screen", {logging::field("game", state.party.active_session->game)});
    switch (step) {
        case FocusStep::pause:
            logging::info("the game lost the screen (Alt+Tab); pausing it for the lobby");
            dispatch(state, core::event::OverlayOpened{});
            break;
        case FocusStep::resume:
            logging::info("the party switched back to the game; resuming it");
            // The snapshot's overlay_open is the party's own flag.
            if (state.party.overlay_open) dispatch(state, core::event::OverlayClosed{});
            break;
        case FocusStep::nothing:
            break;
    }

    std::optional<GameId> waiting;
    bool waiting_in_front = false;
    if (const auto* warm = core::ready_warm_session(state.party)) {
        waiting = warm->game;
        // If the session rule has already looked, this judges the same view for another game.
        waiting_in_front = owner_of(warm->game) == ScreenOwner::game;
    }
    const bool armed_before = state.devices.waiting_game_watch.armed;
    auto start = step_waiting_game_watch(state.devices.waiting_game_watch, now, waiting, waiting_in_front);
    // What the start rule waits for: only a game seen behind another window
    // starts when it comes to the front.
    if (!armed_before && state.devices.waiting_game_watch.armed)
        logging::debug("the waiting game is behind another window", {logging::field("game", *waiting)});
    if (start) {
        logging::info("the party switched to the waiting game; starting it", {logging::field("game", *start)});
        dispatch(state, core::event::RequestStart{*start});
    }
}

}  // namespace velvary::daemon
