#pragma once
// Sending games the per-player settings and saved data of the party's players.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <optional>

namespace velvary::core {

// One PlayerSettings per declared game (or just `game`) and player (or just
// `player`) that has values.
void push_player_settings(const PartyModel& model, const std::optional<GameId>& game,
                          const std::optional<PlayerId>& player, Effects& effects);
// One PlayerData per connected game that holds saved data for the player.
void push_player_data(const PartyModel& model, const PlayerId& player, Effects& effects);

}  // namespace velvary::core
