#pragma once
// The lobby as the daemon runs it: its proof of identity, how often the
// watchdog brought it back, the recovery page, and the lobbies the host may
// switch to. Which game is the lobby, and whether it speaks the lobby
// protocol, is the party's own record (core::PartyModel).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velvary/daemon/games/lobby_list.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::daemon {

struct Lobby {
    std::optional<std::string> lobby_token;
    std::uint8_t lobby_restarts = 0;
    bool lobby_recovery = false;
    // Desktop mode: the evening ends with the lobby, the launcher restarts us.
    bool desktop_mode = false;
    std::vector<protocol::LobbyChoice> lobbies;
    std::optional<LobbyConfig> lobby_config;
};

}  // namespace velvary::daemon
