#pragma once
// Lookups over each player's per-player settings and saved data, for the
// host when it sends a game the party, and the merge of the player store's
// values at start-up.

#include "velvary/core/model.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::core {

// The most a save may hold, counted on the compact text of its data.
inline constexpr std::size_t player_data_limit = 65536;

// Guest owner keys ("party:" and an id) stay in the party: never stored,
// never taken from the store.
bool is_guest_owner(std::string_view owner);

std::optional<SavedPlayerData> player_data_for(const PartyModel& model, std::string_view game,
                                               const PlayerId& player);
std::optional<SavedPlayerData> saved_player_data(const PartyModel& model, std::string_view owner,
                                                 std::string_view game);
// The per-player settings without the guests' entries: what the store keeps.
PlayerSettingsStore player_settings_entries(const PartyModel& model);
// The player's per-game key when the player has a profile.
std::optional<std::string> profile_key_for_player(const PartyModel& model, std::string_view game,
                                                  const PlayerId& player);

// The store's entries go in where the party holds none for (owner, game);
// the party's own entries win.
void load_player_settings(PartyModel& model, const PlayerSettingsStore& stored);
void load_saved_player_data(PartyModel& model, const PlayerDataStore& stored);

}  // namespace velvary::core
