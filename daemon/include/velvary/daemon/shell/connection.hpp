#pragma once
// One connection to the game-protocol port: the transport, the hello and
// its admission, the message loop and the departure.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "velvary/daemon/connections/admission.hpp"
#include "velvary/daemon/connections/router.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

// Handles one readable message of an admitted connection, on the state's
// strand; the outbox is the connection's reply channel.
void handle_client_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           protocol::ClientMessage message);
// The same for a message the router has already sorted.
void handle_sorted_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           MessageRoad road);

// A connection ended: its entries go, and a game's end is recorded (a
// game issue unless the party stopped it). `outbox` is the connection's own.
void record_departure(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox);

// The task of one accepted socket; its error is only logged (debug).
boost::asio::awaitable<void> connection_task(SharedState shared, boost::asio::ip::tcp::socket socket,
                                             std::string peer);

}  // namespace velvary::daemon
