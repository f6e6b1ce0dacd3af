#pragma once
// Keeping the games that declared participation informed of the party.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <string_view>
#include <vector>

namespace velvary::core {

// The party's seats as one game should see them: phone-only players left
// out of controller games, AI seats beyond the game's room emptied.
std::vector<Seat> seats_for_game(const PartyModel& model, std::string_view game);

// A `party_updated` to the active, then the warm session, where each declared participation.
void send_party_updates(PartyModel& model, Effects& effects);

}  // namespace velvary::core
