#pragma once
// Carries a seated player's command for the running game to it through a
// daemon link of its own and waits for the game's answer; a game that
// declares live control gets the assistant instead.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/protocol/records/player.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

namespace velvary::local_web {

// The other failures read as the settings relay's (settings_relay.hpp).
inline constexpr std::string_view relay_no_answer = "Host disconnected before the game answered";

struct RelayAnswered {
    std::string message;
    friend bool operator==(const RelayAnswered&, const RelayAnswered&) = default;
};
// The game declares live control: the path of the file naming its address.
struct RelayUseAssistant {
    std::string mcp;
    friend bool operator==(const RelayUseAssistant&, const RelayUseAssistant&) = default;
};
// The text is for the player, shown as it is.
struct RelayFailed {
    std::string message;
    friend bool operator==(const RelayFailed&, const RelayFailed&) = default;
};
using RelayOutcome = std::variant<RelayAnswered, RelayUseAssistant, RelayFailed>;

struct CommandRelayRequest {
    std::string daemon_addr;  // host:port of the daemon's game-protocol port
    std::string overlay_key;  // said in the overlay hello; never logged
    CloudSeat seat;           // only its index is used
    protocol::PlayerId player;
    std::string id;    // the request id
    std::string game;  // the game the command is for
    bool assistant_allowed = true;
    std::string text;
};

// No deadline of its own: the caller cancels it, which drops the link.
boost::asio::awaitable<RelayOutcome> relay_game_command(CommandRelayRequest request);

}  // namespace velvary::local_web
