/*
 * Routes each host action to the code that carries it out, choosing the branch by the action's
 * type at compile time. Some branches answer the sender through its outbox, while others just
 * change the state. Quitting ends nothing on the spot: it sets state.restarts.shutdown and
 * returns. Retrying the lobby clears what the last attempt left behind and then uses the same
 * launch path as any game.
 */
#include "velvary/daemon/shell/host_actions.hpp"

#include <csignal>
#include <filesystem>

#include "velvary/daemon/shell/host_declarations.hpp"
#include "velvary/daemon/devices/host_devices.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/host_restarts.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace {

// A lobby that is neither connected nor on its way gets a fresh budget and
// one more start.
void retry_lobby(DaemonState& state) {
    if (!state.party.lobby_game) return;
    // A copy, because a failed launch below dispatches an event, and the id must stay valid
    // whatever that does to the party.
    const GameId lobby = *state.party.lobby_game;
    if (state.connections.game_connections.contains(lobby) || state.processes.pending_launches.contains(lobby)) return;
    // Reset before the launch, so that a failure during it meets the fresh values and is not wiped
    // out afterwards.
    state.lobby.lobby_recovery = false;
    state.lobby.lobby_restarts = 0;
    // A lobby can have lost its connection while its process is still listed as running. That
    // process is killed first, so that two lobbies do not run side by side.
    if (auto old = state.processes.running_games.find(lobby); old != state.processes.running_games.end()) {
        platform::Child child = std::move(old->second);
        state.processes.running_games.erase(old);
        (void)child.kill(SIGKILL);
        await_game_exit(state.executor, std::move(child));
    }
    // record_game_issue marks a failed game as closed and the launch gate is told of that mark, so
    // it has to go before the launch.
    state.processes.closed_games.erase(lobby);
    (void)launch_game(state, lobby);
}

}  // namespace

void carry_out_host_action(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           HostAction action) {
    std::visit(
        [&](auto&& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, host::LobbyReady>) {
                // The splash file has served its purpose once the lobby is up. A file that is
                // missing or cannot be removed must not hold the lobby back, hence the error_code
                // form, which reports a failure instead of throwing.
                if (state.restarts.hand_off_paths) {
                    std::error_code ignored;
                    std::filesystem::remove(state.restarts.hand_off_paths->update_splash_file, ignored);
                }
                dispatch(state, core::event::GameConnected{a.lobby}, &outbox);
            } else if constexpr (std::is_same_v<A, host::QuitParty>) {
                state.restarts.shutdown = true;
            } else if constexpr (std::is_same_v<A, host::RecoveryQuit>) {
                // The snapshot goes out before the flag is set, so it shows the party as it was
                // before the shutdown. QuitParty sends no such answer.
                send_message(outbox, protocol::server::PartyState{daemon_snapshot(state)});
                state.restarts.shutdown = true;
            } else if constexpr (std::is_same_v<A, host::RetryLobby>) {
                // The retry comes before the answer, so the snapshot already reflects a start that
                // failed at once.
                retry_lobby(state);
                // Acknowledges the request; the lobby's own lobby_ready tells when it is up.
                send_message(outbox, protocol::server::PartyState{daemon_snapshot(state)});
            } else if constexpr (std::is_same_v<A, host::ApplyUpdate>) {
                carry_out_apply_update(state, outbox);
            } else if constexpr (std::is_same_v<A, host::SwitchLobby>) {
                carry_out_switch_lobby(state, outbox, std::move(a));
            } else if constexpr (std::is_same_v<A, host::Rumble>) {
                carry_out_rumble(state.party, state.devices.rumble, std::move(a));
            } else if constexpr (std::is_same_v<A, host::PlayerStoreDrives>) {
                carry_out_player_store_drives(state.services, std::move(a));
            } else if constexpr (std::is_same_v<A, host::Playtests>) {
                carry_out_playtests(state.services, state.party, state.now, std::move(a));
            } else if constexpr (std::is_same_v<A, host::RoomLog>) {
                carry_out_room_log(state, std::move(a));
            } else if constexpr (std::is_same_v<A, host::Declaration>) {
                carry_out_declaration(state, who, outbox, std::move(a));
            } else {
                // The condition depends on A, so it is checked only for a type that no branch
                // above has taken. A new kind of action without a branch of its own stops the
                // build here.
                static_assert(std::is_same_v<A, host::PhoneScreen>);
                carry_out_phone_screen(state, who, outbox, std::move(a));
            }
        },
        std::move(action));
}

// The party hears of the line only when log_game_line returns true; otherwise no snapshot is sent.
void carry_out_room_log(DaemonState& state, host::RoomLog action) {
    if (log_game_line(state.room_log, action.game, action.text, room_log_now(state.now))) broadcast_party_state(state);
}

}  // namespace velvary::daemon
