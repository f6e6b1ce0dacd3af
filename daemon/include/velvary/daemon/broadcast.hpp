#pragma once
// Sending the party to the connected screens. Serialised once, the same bytes
// are queued to every receiver.

#include "velvary/daemon/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

// Queues one server message on an outbox.
void send_message(const ConnectionOutbox& outbox, const protocol::ServerMessage& message);

// A "party_state" with the full snapshot to every overlay.
void broadcast_party(DaemonState& state);

}  // namespace velvary::daemon
