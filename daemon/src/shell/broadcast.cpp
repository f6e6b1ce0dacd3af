/*
 * Builds the party snapshots sent to connections and writes them as text. A broadcast builds one
 * snapshot, logs it, completes it for the overlays, cuts the same object down for the lobbies and
 * then stores it, so the order of these steps matters. Connected games that are not lobbies get
 * nothing from a broadcast; their narrower view is made separately from the full daemon snapshot.
 */
#include "velvary/daemon/shell/broadcast.hpp"

#include <algorithm>
#include <memory>

#include "velvary/core/player_data.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/connections/admission.hpp"

namespace velvary::daemon {

void send_message(const ConnectionOutbox& outbox, const protocol::ServerMessage& message) {
    outbox.send_text(protocol::server_message_to_json(message));
}

// Works on its own copy, so clearing the pictures, companions and activity leaves the state
// untouched. The profile key is looked up for this game, so the same player can carry another key
// in another game's view.
protocol::PartySnapshot game_view_snapshot(const DaemonState& state, const std::string& game) {
    auto snapshot = daemon_snapshot(state);
    for (auto& entry : snapshot.library) {
        entry.cover.reset();
        entry.icon.reset();
        entry.screenshot.reset();
    }
    snapshot.companions.clear();
    snapshot.activity.clear();
    for (auto& player : snapshot.players) player.profile_key = core::profile_key_for_player(state.party, game, player.id);
    return snapshot;
}

void broadcast_party_state(DaemonState& state) {
    // One snapshot per change: the room log compares it with the last one,
    // each audience's text is written from it once, and it is kept as the last.
    protocol::PartySnapshot snapshot = core::build_party_snapshot(state.party);
    log_snapshot_lines(state.room_log, snapshot, room_log_now(state.now));
    // A lobby id counts only while it also has a game connection.
    const bool lobby_listens = std::any_of(
        state.connections.lobby_connections.begin(), state.connections.lobby_connections.end(),
        [&](const GameId& lobby) { return state.connections.game_connections.contains(lobby); });
    if (!state.connections.overlay_connections.empty() || lobby_listens) {
        complete_daemon_snapshot(state, snapshot);
        if (!state.connections.overlay_connections.empty()) {
            auto full = state.snapshot_texts.full.party_state_text(snapshot);
            for (const auto& [id, outbox] : state.connections.overlay_connections) outbox.send_snapshot(full);
        }
        if (lobby_listens) {
            // Cuts the snapshot in place, so the overlays' full text has to be written before
            // this.
            make_lobby_view(snapshot);
            auto view = state.snapshot_texts.lobby.party_state_text(snapshot);
            for (const auto& lobby : state.connections.lobby_connections) {
                auto connection = state.connections.game_connections.find(lobby);
                if (connection != state.connections.game_connections.end()) connection->second.send_snapshot(view);
            }
        }
    }
    keep_last_snapshot(state.room_log, std::move(snapshot));
}

}  // namespace velvary::daemon
