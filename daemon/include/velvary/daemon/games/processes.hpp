#pragma once
// The daemon's child processes: how each game is launched, the launches that
// have not said hello yet, the games running, and how the ones that ended
// badly ended.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "velvary/daemon/common/clock.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::daemon {

struct PendingLaunch {
    platform::Child child;
    // Handed to the process as VELVARY_TOKEN; never logged.
    std::string token;
    Clock::time_point started;
};

struct Processes {
    std::unordered_map<GameId, protocol::LaunchSpec> launch_specs;
    std::unordered_map<GameId, PendingLaunch> pending_launches;
    std::unordered_map<GameId, platform::Child> running_games;
    std::unordered_set<GameId> closed_games;
    std::unordered_set<GameId> stopping_games;
    std::unordered_map<GameId, protocol::GameIssueKind> game_issues;
    std::optional<GameId> quitting_game;
};

}  // namespace velvary::daemon
