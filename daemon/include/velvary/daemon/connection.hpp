#pragma once
// One connection to the game-protocol port: the transport, the hello and
// its admission, the message loop and the departure.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "velvary/daemon/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

inline constexpr std::uint32_t protocol_version = 1;
inline constexpr std::uint32_t godot_sdk_version = 7;

// Who an admitted connection is: the role, and the game id for games and
// the lobby, or the overlay's connection id.
struct ConnectionIdentity {
    protocol::ClientRole role = protocol::ClientRole::overlay;
    std::string game;
    std::uint64_t overlay = 0;
};

// Handles one readable message of an admitted connection, on the state's
// strand. This is where the role router plugs in; the outbox is the
// connection's reply channel.
void handle_client_message(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           protocol::ClientMessage message);

// The task of one accepted socket; its error is only logged (debug).
boost::asio::awaitable<void> connection_task(SharedState shared, boost::asio::ip::tcp::socket socket,
                                             std::string peer);

}  // namespace velvary::daemon
