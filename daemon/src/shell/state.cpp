/*
 * Sets up the daemon's state and builds the snapshot of it. The core supplies the party's part of
 * a snapshot; complete_daemon_snapshot then adds what the daemon itself holds, such as game
 * issues, declared commands, restart notices and the activity log.
 */
#include "velvary/daemon/shell/state.hpp"

#include <algorithm>

#include "velvary/core/party_carry.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/devices/device_notes.hpp"

namespace velvary::daemon {

DaemonState::DaemonState(Shelf shelf, std::string addr, std::optional<PrewarmHandle> prewarm_handle,
                         boost::asio::any_io_executor ex, DaemonConfig cfg)
    : party(core::default_party()),
      listen_addr(std::move(addr)),
      config(std::move(cfg)),
      executor(std::move(ex)) {
    services.prewarm = prewarm_handle;
    devices.foreground_probe = configured_foreground_probe(config, log_device_notes("velvary_daemon"));
    // Launch specs are copied out first, because the shelf is moved into the party's library
    // below.
    for (const auto& game : shelf) {
        if (game.launch) processes.launch_specs.emplace(game.id, *game.launch);
    }
    core::replace_library(party, std::move(shelf));
    // The starting party is the baseline for the room log, so the first change already has
    // something to be compared with. The library is left out, as in keep_last_snapshot.
    room_log.last_snapshot = core::build_party_snapshot(party);
    room_log.last_snapshot->library.clear();
}

RoomLogNow room_log_now(const ClockSource& now) { return RoomLogNow{now(), unix_seconds_now()}; }

protocol::PartySnapshot daemon_snapshot(const DaemonState& state) {
    protocol::PartySnapshot snapshot = core::build_party_snapshot(state.party);
    complete_daemon_snapshot(state, snapshot);
    return snapshot;
}

// Expects a freshly built snapshot: issues, companions, commands and actions are appended, so a
// second run on the same snapshot would list them twice.
void complete_daemon_snapshot(const DaemonState& state, protocol::PartySnapshot& snapshot) {
    for (const auto& [game, kind] : state.processes.game_issues) snapshot.game_issues.push_back({game, kind});
    // Sorting by game keeps the order independent of how the map is iterated, so equal state gives
    // an equal list.
    std::sort(snapshot.game_issues.begin(), snapshot.game_issues.end(),
              [](const auto& a, const auto& b) { return a.game < b.game; });
    for (const auto& [game, screen] : state.declared.companions) snapshot.companions.push_back(screen);
    for (const auto& [game, commands] : state.declared.game_commands) snapshot.commands.push_back(commands);
    for (const auto& [game, actions] : state.declared.game_actions) snapshot.actions.push_back(actions);
    auto by_game = [](const auto& a, const auto& b) { return a.game < b.game; };
    std::sort(snapshot.companions.begin(), snapshot.companions.end(), by_game);
    std::sort(snapshot.commands.begin(), snapshot.commands.end(), by_game);
    std::sort(snapshot.actions.begin(), snapshot.actions.end(), by_game);
    snapshot.onboarding_error = state.restarts.onboarding_error;
    snapshot.update_ready = state.restarts.update_ready;
    snapshot.lobbies = state.lobby.lobbies;
    snapshot.activity = state.room_log.entries;
}

}  // namespace velvary::daemon
