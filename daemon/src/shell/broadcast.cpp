#include "velvary/daemon/shell/broadcast.hpp"

#include <memory>

#include "velvary/core/player_data.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/connections/admission.hpp"

namespace velvary::daemon {

void send_message(const ConnectionOutbox& outbox, const protocol::ServerMessage& message) {
    outbox.send_text(protocol::server_message_to_json(message));
}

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
    log_snapshot_changes(state.room_log, core::build_party_snapshot(state.party), room_log_now(state));
    if (!state.connections.overlay_connections.empty()) {
        auto full = std::make_shared<const std::string>(
            protocol::server_message_to_json(protocol::server::PartyState{daemon_snapshot(state)}));
        for (const auto& [id, outbox] : state.connections.overlay_connections) outbox.send_snapshot(full);
    }
    std::shared_ptr<const std::string> view;
    for (const auto& lobby : state.connections.lobby_connections) {
        auto connection = state.connections.game_connections.find(lobby);
        if (connection == state.connections.game_connections.end()) continue;
        if (!view) {
            view = std::make_shared<const std::string>(protocol::server_message_to_json(
                protocol::server::PartyState{lobby_snapshot_view(daemon_snapshot(state))}));
        }
        connection->second.send_snapshot(view);
    }
}

}  // namespace velvary::daemon
