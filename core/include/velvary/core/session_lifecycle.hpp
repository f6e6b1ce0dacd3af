#pragma once
// The two sessions the party drives (the one on screen and the warm one
// prepared behind it) and the host operations around the shelf.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <vector>

namespace velvary::core {

// Fills the warm slot when it is empty.
void maybe_warm(PartyModel& model, Effects& effects);
// Acts on `advance_pending`: starts the ready warm session.
void advance_to_warm(PartyModel& model, Effects& effects);
void dispose_warm_session(PartyModel& model, Effects& effects);
void end_active_session(PartyModel& model, Effects& effects);
// Re-checks the warm session after a roster change.
void refresh_warm_session(PartyModel& model, Effects& effects);
// Gives the screen back to the active game, or restarts it for a changed roster.
void return_to_active_game(PartyModel& model, Effects& effects);

// The games the party still needs, each once.
std::vector<GameId> games_in_use(const PartyModel& model);
Effects warm_first_game(PartyModel& model);
void replace_library(PartyModel& model, std::vector<GameMeta> library);
Effects upsert_library_game(PartyModel& model, GameMeta game);

}  // namespace velvary::core
