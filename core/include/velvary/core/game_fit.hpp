#pragma once
// Whether the people on the couch can play a game.

#include "velvary/core/model.hpp"

#include <string_view>
#include <vector>

namespace velvary::core {

// Counts the seated players as the game's `play_with` counts them and checks
// them against its limits; with nobody seated every game fits.
bool game_fits_party(const GameMeta& game, const std::vector<Seat>& seats, const std::vector<PlayerId>& phones);

// The ids of the phone list that belong to a player of the party, in list order.
std::vector<PlayerId> phone_player_ids(const std::vector<PlayerId>& phones, const std::vector<Player>& players);

// Whether the game is among the queued entries after the current one.
bool window_contains(const PlaylistSnapshot& playlist, std::string_view game);

// True when the shelf has no such game; else whether it fits the party.
bool library_game_fits(const PartyModel& model, std::string_view game);

}  // namespace velvary::core
