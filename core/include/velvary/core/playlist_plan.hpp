#pragma once
// Which entry plays next, and the re-plan that keeps the upcoming part of
// the playlist playable.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velvary::core {

// True when the game is not on the shelf, else whether it fits the party.
bool party_can_play(const PartyModel& model, std::string_view game);
// The playlist position of the next game, or none.
std::optional<std::size_t> next_game_index(const PartyModel& model);

// The new playlist, or none when it stays as it is.
std::optional<std::vector<PlanItem>> plan_playlist(const PartyModel& model);
void apply_playlist_plan(PartyModel& model, std::vector<PlanItem> plan, std::uint64_t queued);
// The first step of every after-step.
void replan_playlist(PartyModel& model, Effects& effects);

}  // namespace velvary::core
