#include "velvary/daemon/shell/focus_watch.hpp"

#include "velvary/core/events.hpp"
#include "velvary/core/model.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/common/logging.hpp"

namespace velvary::daemon {

namespace {

std::optional<pid_t> child_pid(const Processes& processes, const GameId& game) {
    if (auto it = processes.running_games.find(game); it != processes.running_games.end() && it->second.valid())
        return it->second.pid();
    if (auto it = processes.pending_launches.find(game); it != processes.pending_launches.end() && it->second.child.valid())
        return it->second.child.pid();
    return std::nullopt;
}

bool holds_screen(const Processes& processes, const ForegroundView& view, const GameId& game) {
    std::optional<std::filesystem::path> command;
    if (auto spec = processes.launch_specs.find(game); spec != processes.launch_specs.end())
        command = std::filesystem::path(spec->second.command);
    return game_holds_screen(view, child_pid(processes, game), command);
}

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

bool process_holds_screen(const Processes& processes, const std::optional<GameId>& lobby_game,
                          const ForegroundView& view, const GameId& game) {
    if (lobby_game == game) return false;
    return holds_screen(processes, view, game);
}

ScreenOwner screen_owner(const Processes& processes, const std::optional<GameId>& lobby_game,
                         const std::optional<ForegroundView>& view, const GameId& game) {
    if (!view) return ScreenOwner::undecided;
    if (holds_screen(processes, *view, game)) return ScreenOwner::game;
    for (const auto& [other, child] : processes.running_games) {
        if (process_holds_screen(processes, lobby_game, *view, other)) return ScreenOwner::undecided;
    }
    for (const auto& [other, launch] : processes.pending_launches) {
        if (process_holds_screen(processes, lobby_game, *view, other)) return ScreenOwner::undecided;
    }
    return ScreenOwner::elsewhere;
}

std::optional<std::filesystem::path> foreground_canonical_path(const Devices& devices) {
    auto view = look(devices);
    if (!view) return std::nullopt;
    return std::move(view->canonical_path);
}

void watch_focus(DaemonState& state) {
    const auto now = state.now();
    // The foreground is asked once per pass, and only when a rule needs it.
    std::optional<std::optional<ForegroundView>> seen;
    auto owner_of = [&](const GameId& game) {
        if (!seen) seen = look(state.devices);
        return screen_owner(state.processes, state.party.lobby_game, *seen, game);
    };

    std::optional<WatchedSession> active;
    ScreenOwner owner = ScreenOwner::undecided;
    if (const auto& session = state.party.active_session) {
        active = WatchedSession{session->id, watched_phase(session->phase)};
        if (active->phase != WatchedPhase::other) owner = owner_of(session->game);
    }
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
