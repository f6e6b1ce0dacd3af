#pragma once
// What the connected games declared for the phones of the room.

#include <unordered_map>

#include "velvary/daemon/common/clock.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/companion.hpp"

namespace velvary::daemon {

struct Declared {
    std::unordered_map<GameId, protocol::CompanionScreen> companions;
    std::unordered_map<GameId, protocol::GameCommands> game_commands;
    std::unordered_map<GameId, protocol::GameActions> game_actions;
};

}  // namespace velvary::daemon
