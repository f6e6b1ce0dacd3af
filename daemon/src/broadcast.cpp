/*
 * Turns server messages into JSON and hands the text to one connection's outbox or to those of the
 * connected overlays.
 */
#include "velvary/daemon/broadcast.hpp"

#include <memory>

namespace velvary::daemon {

void send_message(const ConnectionOutbox& outbox, const protocol::ServerMessage& message) {
    outbox.send_text(protocol::server_message_to_json(message));
}

void broadcast_party(DaemonState& state) {
    if (state.overlay_connections.empty()) return;
    // Serialized once; every overlay's outbox is handed the same string.
    auto text = std::make_shared<const std::string>(
        protocol::server_message_to_json(protocol::server::PartyState{daemon_snapshot(state)}));
    for (const auto& [id, outbox] : state.overlay_connections) outbox.send_shared(text);
}

}  // namespace velvary::daemon
