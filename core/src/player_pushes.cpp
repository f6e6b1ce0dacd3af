// Per-player settings and saved data sent to the games.

#include "velvary/core/player_pushes.hpp"

#include "velvary/core/setting_values.hpp"

namespace velvary::core {

// An unset game or player means no filter on that side, so leaving both unset covers each pair of
// a game with settings and a player. Pairs without values push nothing.
void push_player_settings(const PartyModel& model, const std::optional<GameId>& game,
                          const std::optional<PlayerId>& player, Effects& effects) {
    for (const GameSettings& settings : model.settings) {
        if (game && settings.game != *game) continue;
        for (const Player& p : model.players) {
            if (player && p.id != *player) continue;
            if (auto values = player_settings_for(model, settings.game, p.id)) {
                effects.push_back(effect::PlayerSettings{settings.game, p.id, std::move(*values)});
            }
        }
    }
}

void push_player_data(const PartyModel& model, const PlayerId& player, Effects& effects) {
    // The lookup uses the owner key, while the effect carries the player id. Connected games
    // without a saved entry are skipped, so no empty data is sent for them.
    auto owner = model.player_data.find(owner_key(model, player));
    if (owner == model.player_data.end()) return;
    for (const GameId& game : model.connected_games) {
        auto entry = owner->second.find(game);
        if (entry == owner->second.end()) continue;
        effects.push_back(effect::PlayerData{game, player, entry->second.data, entry->second.revision});
    }
}

}  // namespace velvary::core
