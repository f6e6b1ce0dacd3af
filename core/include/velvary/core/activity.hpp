#pragma once
// Room-log lines: what changed between two snapshots, in short sentences,
// and the clean-up of free text a game sends for the log.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/party.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::core {

struct ActivityLine {
    protocol::ActivityKind kind = protocol::ActivityKind::joined;
    std::string text;
    std::optional<std::string> game;
    std::optional<protocol::PlayerId> player;

    friend bool operator==(const ActivityLine&, const ActivityLine&) = default;
};

std::vector<ActivityLine> format_activity_line(const protocol::PartySnapshot& previous,
                                               const protocol::PartySnapshot& current);

// Control characters become spaces, white space runs one space; longer than
// 120 characters is cut with "…". None when nothing is left.
std::optional<std::string> clip_activity_text(std::string_view text);

// The title of the game in the snapshot's library, else the id.
std::string game_title_or_id(const protocol::PartySnapshot& snapshot, std::string_view game);

}  // namespace velvary::core
