#pragma once
// The room discovery view: which games the party can pick, which one is
// loading, playing or installing, and what went wrong with a download. Built
// afresh from the snapshot on every call.

#include "velvary/protocol/records/party.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace velvary::local_web {

using json::Value;

// "acknowledged", "commands", "controls", "current", "games", "next",
// "playlist", "session".
// Fails only when a record of the party does not convert (see to_json_value).
json::Result<Value> discovery_state(const protocol::PartySnapshot& party, std::optional<std::string_view> acknowledged);

// The sentence shown for a failed install, chosen from its error text.
std::string_view install_failure_text(std::optional<std::string_view> error);

// Whether some entry has this "id" and a "selectable" that is true.
bool is_game_selectable(std::span<const Value> games, std::string_view game);

}  // namespace velvary::local_web
