// Per-player settings and saved data: a player's own settings, a game's
// saves, and what the player store reports after a sync.

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/player_data.hpp"
#include "velvary/core/player_pushes.hpp"
#include "velvary/core/setting_values.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

namespace velvary::core {

namespace {

constexpr std::string_view unknown_player = "unknown player";

const SettingSpec* player_spec(const GameSettings& settings, std::string_view key) {
    for (const SettingSpec& spec : settings.specs) {
        if (spec.key == key && spec.scope == protocol::SettingScope::player) return &spec;
    }
    return nullptr;
}

}  // namespace

void handle(PartyModel& model, event::SetPlayerSetting&& e, Effects& effects) {
    std::optional<GameId> game = e.game;
    if (!game && model.active_session) game = model.active_session->game;
    if (!game) {
        reject(effects, "no game given and nothing is playing");
        return;
    }
    if (!find_player(model, e.player_id)) {
        reject(effects, std::string(unknown_player));
        return;
    }
    const GameSettings* settings = find_settings(model, *game);
    const SettingSpec* spec = settings ? player_spec(*settings, e.key) : nullptr;
    if (!spec) {
        reject(effects, fmt::format("'{}' has no per-player setting '{}'", *game, e.key));
        return;
    }
    if (auto error = check_setting_value(spec->kind, e.value)) {
        reject(effects, fmt::format("'{}': {}", e.key, *error));
        return;
    }

    std::string owner = owner_key(model, e.player_id);
    SettingValues& values = model.player_settings[owner][*game];
    auto held = values.find(e.key);
    bool changed = held == values.end() || held->second != e.value;
    values.insert_or_assign(std::move(e.key), std::move(e.value));
    if (changed && !is_guest_owner(owner)) effects.push_back(effect::PlayerSettingsStored{});
    push_player_settings(model, *game, e.player_id, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::SavePlayerData&& e, Effects& effects) {
    if (!find_player(model, e.player_id)) {
        reject(effects, std::string(unknown_player));
        return;
    }
    // Measured and kept in the form the store and the carry write.
    json::Value data = json::sort_keys(std::move(e.data));
    std::string text;
    json::write_value(text, data);
    if (text.size() > player_data_limit) {
        reject(effects, fmt::format("player data is {} bytes; the limit is {}", text.size(), player_data_limit));
        return;
    }

    std::string owner = owner_key(model, e.player_id);
    std::uint64_t current = 0;
    if (auto entry = saved_player_data(model, owner, e.game)) current = entry->revision;
    if (e.expected_revision && *e.expected_revision != current) {
        reject(effects, fmt::format("player data changed since revision {} (now {}); merge with the newer "
                                    "player_data and save again",
                                    *e.expected_revision, current));
        return;
    }

    // A revision only grows: peers keep whichever entry has the higher one, so
    // a wrapped or repeated revision would let an older save win over this one.
    // At the largest revision the save is refused and the held entry stays.
    if (current == std::numeric_limits<std::uint64_t>::max()) {
        reject(effects, fmt::format("player data is at revision {}, the largest there is; it cannot be saved again",
                                    current));
        return;
    }
    std::uint64_t revision = current + 1;
    model.player_data[owner].insert_or_assign(e.game, SavedPlayerData{data, revision});
    if (!is_guest_owner(owner)) effects.push_back(effect::PlayerDataStored{owner, e.game});
    effects.push_back(effect::PlayerData{e.game, e.player_id, std::move(data), revision, true});
}

void handle(PartyModel& model, event::PlayerStoreSynced&& e, Effects& effects) {
    std::set<std::string> changed;
    for (auto& [owner, games] : e.data) {
        if (is_guest_owner(owner)) continue;
        for (auto& [game, incoming] : games) {
            if (auto held = saved_player_data(model, owner, game); held && held->revision >= incoming.revision) {
                continue;
            }
            model.player_data[owner].insert_or_assign(game, std::move(incoming));
            changed.insert(owner);
        }
    }
    for (auto& [owner, games] : e.settings) {
        if (is_guest_owner(owner)) continue;
        for (auto& [game, incoming] : games) {
            auto& held_games = model.player_settings[owner];
            auto held = held_games.find(game);
            if (held != held_games.end() && held->second == incoming) continue;
            held_games.insert_or_assign(game, std::move(incoming));
            changed.insert(owner);
        }
        if (model.player_settings[owner].empty()) model.player_settings.erase(owner);
    }
    // The values came from the store: nothing is written back and the party
    // view does not change; only the games hear of them.
    for (const auto& player : players_with_profiles(model.profiles, changed)) {
        push_player_data(model, player, effects);
        push_player_settings(model, std::nullopt, player, effects);
    }
}

}  // namespace velvary::core
