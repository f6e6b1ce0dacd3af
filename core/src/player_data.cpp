/*
 * Looks up and loads the settings and saved data that are kept per owner and per game. Reads go
 * through owner_key, so a player with a profile shares the entries stored under it. The two load
 * functions merge stored entries into the model without replacing anything it already holds.
 */
#include "velvary/core/player_data.hpp"

#include "velvary/core/setting_values.hpp"
#include "velvary/protocol/profile_key.hpp"

namespace velvary::core {

namespace {

template <typename Entry>
void merge_missing(std::map<std::string, std::map<GameId, Entry>>& model,
                   const std::map<std::string, std::map<GameId, Entry>>& stored) {
    for (const auto& [owner, games] : stored) {
        if (is_guest_owner(owner)) continue;
        // Skipped before model[owner] below, which would otherwise create an empty entry for the
        // owner.
        if (games.empty()) continue;
        auto& held = model[owner];
        // Merges game by game: if the model holds game A and the store has A and B, A stays as it
        // is and B is added.
        for (const auto& [game, entry] : games) held.try_emplace(game, entry);
    }
}

}  // namespace

bool is_guest_owner(std::string_view owner) { return owner.starts_with("party:"); }

std::optional<SavedPlayerData> player_data_for(const PartyModel& model, std::string_view game,
                                               const PlayerId& player) {
    return saved_player_data(model, owner_key(model, player), game);
}

std::optional<SavedPlayerData> saved_player_data(const PartyModel& model, std::string_view owner,
                                                 std::string_view game) {
    auto games = model.player_data.find(std::string(owner));
    if (games == model.player_data.end()) return std::nullopt;
    auto entry = games->second.find(GameId(game));
    if (entry == games->second.end()) return std::nullopt;
    return entry->second;
}

PlayerSettingsStore player_settings_entries(const PartyModel& model) {
    return profile_owned_settings(model.player_settings);
}

std::optional<std::string> profile_key_for_player(const PartyModel& model, std::string_view game,
                                                  const PlayerId& player) {
    auto profile = model.profiles.find(player);
    // A profile entry alone is not enough; the player must still be in the party to get a key.
    if (profile == model.profiles.end() || !find_player(model, player)) return std::nullopt;
    return protocol::profile_key(game, profile->second);
}

void load_player_settings(PartyModel& model, const PlayerSettingsStore& stored) {
    merge_missing(model.player_settings, stored);
}

void load_saved_player_data(PartyModel& model, const PlayerDataStore& stored) {
    merge_missing(model.player_data, stored);
}

}  // namespace velvary::core
