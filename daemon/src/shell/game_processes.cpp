/*
 * Starts game processes, watches the ones still pending, and collects the exits of those that are
 * given up. A launch passes a gate and is then held in pending_launches; the watch pass takes out
 * a game that exits or overstays its deadline and records the issue. Recording sets its markers
 * before it dispatches, because the gate reads them if that event leads to another launch. Ended
 * children go to a detached coroutine, so callers need not wait for them.
 */
#include "velvary/daemon/shell/game_processes.hpp"

#include <csignal>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velvary/core/ids.hpp"
#include "velvary/core/reducer.hpp"
#include "velvary/daemon/games/launching.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/platform/async_process.hpp"

namespace velvary::daemon {

namespace {

// Takes the child by value, so the coroutine owns the process until its exit is collected; a
// reference would dangle as soon as await_game_exit returned.
boost::asio::awaitable<void> reap(platform::Child child) {
    child.close_stdin();
    (void)co_await platform::async_wait(child);
}

// The exit code is tried first, then the signal, and the raw wait status covers the rest. A game
// ended by SIGKILL has no exit code and reads "signal: 9".
std::string describe_status(const platform::ExitStatus& status) {
    if (auto code = status.code()) return fmt::format("exit status: {}", *code);
    if (auto signal = status.signal()) return fmt::format("signal: {}", *signal);
    return fmt::format("wait status: {}", status.wait_status);
}

}  // namespace

// Success does not mean that the game runs. The gate may have declined for another reason, and
// after a failure to start record_game_issue has already reset quitting_game, so that case returns
// success too. The error appears only when the call is made while the same game is marked as
// quitting.
std::expected<void, std::string> launch_game(DaemonState& state, const GameId& game) {
    // The gate, the spawn and a failure to start are logged and recorded there;
    // the caller only hears of the refusal it must not retry.
    launch_game_process(state, game);
    if (state.processes.quitting_game == game) return std::unexpected(std::string(not_respawning_text));
    return {};
}

void watch_game_process(DaemonState& state) {
    // Collected first and handled in a second loop, because that loop erases entries and
    // dispatches events, either of which could disturb the iteration over the map.
    std::vector<std::pair<GameId, protocol::GameIssueKind>> found;
    const auto now = state.now();
    for (auto& [game, launch] : state.processes.pending_launches) {
        // The lobby has no startup deadline and its exit is not checked here;
        // on_launcher_back_press lets go of a dead one.
        if (state.party.lobby_game == game) continue;
        // Two levels again: an error means that the process could not be inspected, and the game
        // stays pending for the next pass; an empty value means that it is still running.
        auto exited = launch.child.try_wait();
        if (!exited) {
            logging::warn("could not inspect game process",
                          {logging::field("game", game), logging::field("error", exited.error().describe())});
            continue;
        }
        if (*exited) {
            logging::warn("game exited before connecting",
                          {logging::field("game", game), logging::field("status", describe_status(**exited))});
            found.emplace_back(game, protocol::GameIssueKind::failed_to_start);
        } else if (now - launch.started > hello_deadline) {
            found.emplace_back(game, protocol::GameIssueKind::startup_timeout);
        }
    }
    for (const auto& [game, kind] : found) {
        // Looked up anew, since the dispatch for an earlier game may have changed the map. The
        // issue is recorded even if the entry is gone.
        if (auto it = state.processes.pending_launches.find(game); it != state.processes.pending_launches.end()) {
            // Moved out before the erase, which would otherwise destroy the child along with its
            // entry.
            platform::Child child = std::move(it->second.child);
            state.processes.pending_launches.erase(it);
            (void)child.kill(SIGKILL);
            await_game_exit(state.executor, std::move(child));
        }
        record_game_issue(state, game, kind);
    }
}

// The order matters: closed_games and quitting_game must be set before the dispatch, so that a
// launch of the same game tried from within it meets them at the gate. The quitting mark lasts
// just for the dispatch, while the closed mark stays until it is erased, as a lobby retry does. A
// later issue replaces an earlier one for the same game.
void record_game_issue(DaemonState& state, const GameId& game, protocol::GameIssueKind kind) {
    state.processes.closed_games.insert(game);
    state.processes.game_issues[game] = kind;
    state.processes.quitting_game = game;
    dispatch(state, core::event::GameDisconnected{game});
    state.processes.quitting_game.reset();
}

// Both maps are emptied before the first kill, so the state no longer lists a game whose process
// is being ended.
void kill_all_games(Processes& processes, const boost::asio::any_io_executor& executor) {
    auto pending = std::exchange(processes.pending_launches, {});
    auto running = std::exchange(processes.running_games, {});
    for (auto& [game, launch] : pending) {
        (void)launch.child.kill(SIGKILL);
        await_game_exit(executor, std::move(launch.child));
    }
    for (auto& [game, child] : running) {
        (void)child.kill(SIGKILL);
        await_game_exit(executor, std::move(child));
    }
}

// Returns at once; the exit is collected later, so the executor has to keep running for that to
// happen.
void await_game_exit(const boost::asio::any_io_executor& executor, platform::Child child) {
    if (!child.valid()) return;
    boost::asio::co_spawn(executor, reap(std::move(child)), boost::asio::detached);
}

void launch_game_process(DaemonState& state, const GameId& game) {
    const auto spec = state.processes.launch_specs.find(game);
    // has_spec and prewarm are among the facts because the branches below dereference both: the
    // gate may answer launch only with a spec, and prioritize_install only with a prewarm.
    const LaunchFacts facts{
        .connected_or_pending = state.connections.game_connections.contains(game) || state.processes.pending_launches.contains(game),
        .quitting = state.processes.quitting_game == game,
        .closed = state.processes.closed_games.contains(game),
        .has_spec = spec != state.processes.launch_specs.end(),
        .prewarm = state.services.prewarm.has_value(),
    };
    switch (check_launch(game, facts)) {
        case LaunchGate::launch:
            break;
        case LaunchGate::prioritize_install:
            // Once installed it joins the shelf with a launch spec.
            state.services.prewarm->prioritize(game);
            return;
        default:
            return;
    }
    auto launched = start_launch(spec->second, game, state.party.lobby_game == game,
                                 launch_context_for(state.listen_addr, state.config.overlay_url), state.now());
    if (!launched) {
        // A failed start takes the same path as a game that died early, so the party hears of it
        // in one way.
        record_game_issue(state, game, protocol::GameIssueKind::failed_to_start);
        return;
    }
    state.processes.pending_launches.insert_or_assign(game, std::move(*launched));
}

}  // namespace velvary::daemon
