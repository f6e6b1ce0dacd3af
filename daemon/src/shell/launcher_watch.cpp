/*
 * Brings the lobby back when Back is pressed on a controller while the lobby is not connected. A
 * device thread waits for the presses and posts each one to the strand, where the state may be
 * touched; the thread itself works on its own copies of the lobby's id and the configuration.
 */
#include "velvary/daemon/shell/launcher_watch.hpp"

#include <boost/asio/post.hpp>

#include "velvary/daemon/shell/controller_input.hpp"
#include "velvary/daemon/devices/device_threads.hpp"
#include "velvary/daemon/devices/controller_poll.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

void on_launcher_back_press(DaemonState& state, const GameId& lobby) {
    if (state.connections.game_connections.contains(lobby)) return;
    // A lobby that died before its hello stays pending (nothing times a
    // lobby out), and a pending game is never launched again: let go of the
    // dead one so that Back can bring the lobby back.
    if (auto pending = state.processes.pending_launches.find(lobby); pending != state.processes.pending_launches.end()) {
        // Only a lobby that has surely exited is let go. If it still runs, or could not be
        // inspected, it stays pending, and the launch below meets it at the gate instead of
        // starting a second one.
        auto exited = pending->second.child.try_wait();
        if (exited && *exited) {
            platform::Child child = std::move(pending->second.child);
            state.processes.pending_launches.erase(pending);
            await_game_exit(state.executor, std::move(child));
        }
    }
    logging::info("back pressed with nothing running — launching the lobby", {logging::field("lobby_game", lobby)});
    // An earlier failure may have left the lobby marked as closed, which the launch gate is told
    // about.
    state.processes.closed_games.erase(lobby);
    if (auto launched = launch_game(state, lobby); !launched) {
        logging::warn("could not launch game", {logging::field("game", lobby), logging::field("error", launched.error())});
    }
}

namespace {

void launcher_watch_thread(const std::stop_token& stop, SharedState shared, GameId lobby, DaemonConfig config) {
    auto pads = open_configured_gamepads(config);
    if (!pads) {
        logging::warn("launcher-watch: could not start the gamepad backend: " + pads.error());
        return;
    }
    watch_back_presses(
        **pads,
        [&] {
            // A press that arrives after the stop request is not posted.
            if (stop.stop_requested()) return false;
            // The handler owns copies of shared and lobby, since it may run after this thread's
            // function has returned.
            boost::asio::post(shared->strand, [shared, lobby] { on_launcher_back_press(shared->state, lobby); });
            return true;
        },
        [&] { return stop.stop_requested(); });
}

}  // namespace

void start_launcher_watch(const SharedState& shared, GameId lobby) {
    // Preset to the error that holds if the devices are gone, so that one warning below covers
    // both ways to fail.
    std::expected<void, std::string> started = std::unexpected(std::string("the serve loop has ended"));
    if (auto devices = shared->devices.lock()) {
        // The system keeps 15 characters of a thread's name.
        started = devices->start("velvary-launcher-watch", [shared, lobby = std::move(lobby),
                                                             config = shared->state.config](std::stop_token stop) {
            launcher_watch_thread(stop, shared, lobby, config);
        });
    }
    if (!started) logging::warn("launcher-watch: could not spawn thread: " + started.error());
}

}  // namespace velvary::daemon
