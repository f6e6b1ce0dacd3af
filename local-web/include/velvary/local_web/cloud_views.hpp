#pragma once
// The match settings and console commands of the current game, as the
// phones and the room discovery view show them. Pure: they read the snapshot
// the caller passes and give a fresh value, or nothing when a piece is
// missing (never a partial view).

#include "velvary/protocol/records/party.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <optional>
#include <string_view>

namespace velvary::local_web {

using json::Value;

// The party settings of the chosen session's game: "can_undo", "game",
// "instance", "revision", "settings". Only for a connected game.
std::optional<Value> game_settings_view(const protocol::PartySnapshot& party, std::optional<std::string_view> game);

// One player's own settings of the chosen session's game: "game",
// "settings", "title".
std::optional<Value> player_settings_view(const protocol::PartySnapshot& party, std::optional<std::string_view> game,
                                          const protocol::PlayerId& player);

// One setting with its current value; the key, scope and default are not shown.
Value setting_spec_view(const protocol::SettingSpec& spec, const protocol::SettingValue& value);

// The console commands of the active (else warm) session's game.
std::optional<Value> game_commands_view(const protocol::PartySnapshot& party);

}  // namespace velvary::local_web
