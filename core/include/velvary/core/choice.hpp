#pragma once
// Putting a chosen game into the queued block of the playlist.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <string_view>

namespace velvary::core {

inline constexpr std::string_view cannot_fit_party = "this game cannot fit everyone in the party";

// Puts the game at the front of the queued block; with `play`, starts the
// switch when nothing is on screen. Refuses a game that does not fit.
void play_or_queue_next(PartyModel& model, std::string_view game, bool play, Effects& effects);

// Inserts the game at the front or the end of the queued block (moving it
// there when it already stands later in the list) and re-plans the warm slot.
void insert_queued_game(PartyModel& model, std::string_view game, bool front, Effects& effects);

}  // namespace velvary::core
