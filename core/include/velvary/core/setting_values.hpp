#pragma once
// The value rules of match settings: what a kind accepts, its default, and
// the values each player has for a game.

#include "velvary/core/model.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velvary::core {

// None when the value fits the kind, else the text saying why not.
std::optional<std::string> check_setting_value(const SettingKind& kind, const SettingValue& value);
SettingValue default_setting_value(const SettingKind& kind);
inline SettingValue setting_default(const SettingKind& kind) { return default_setting_value(kind); }

// The player-scope settings of a game: the stored value where it still
// fits the kind, else the default.
SettingValues resolve_player_settings(const std::vector<SettingSpec>& specs, const SettingValues* stored);

using PlayerSettingsLookup = std::function<std::optional<SettingValues>(const Player&)>;
std::map<PlayerId, SettingValues> player_settings_by_player(const std::vector<Player>& players,
                                                            const PlayerSettingsLookup& lookup);

// The store without the guests' "party:" owners, which stay in the party.
PlayerSettingsStore profile_owned_settings(const PlayerSettingsStore& store);

// The current value of each key of the proposed change; keys without a
// current value are left out.
SettingValues values_for_keys(const SettingValues& keys, const SettingValues& current);

// None when the game declared no player-scope setting; else the player's
// resolved values.
std::optional<SettingValues> player_settings_for(const PartyModel& model, std::string_view game,
                                                 const PlayerId& player);

}  // namespace velvary::core
