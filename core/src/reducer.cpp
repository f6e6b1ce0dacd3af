/*
 * Applies one party event to the model and returns the effects it causes. The matching handler
 * runs first, then run_after_step brings derived state back in line: playlist, players sent to the
 * active game, presence, participation and lobby focus. The sent copies in the model record what
 * was last told, so later steps emit only differences.
 */
#include "velvary/core/reducer.hpp"

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/playlist_plan.hpp"

#include <utility>

namespace velvary::core {

namespace {

// The active game sees the players it was sent, each brought up to date;
// a player who left keeps the record last sent until the session ends.
// Compares in place, so an unchanged party copies nothing.
bool sent_players_current(const PartyModel& model) {
    std::size_t with_profile = 0;
    for (const Player& sent : model.active_sent_players) {
        const Player* now = find_player(model, sent.id);
        if (now && !(*now == sent)) return false;
        auto profile = model.profiles.find(sent.id);
        auto sent_profile = model.active_sent_profiles.find(sent.id);
        if (profile == model.profiles.end()) {
            if (sent_profile != model.active_sent_profiles.end()) return false;
            continue;
        }
        if (sent_profile == model.active_sent_profiles.end() || sent_profile->second != profile->second) return false;
        ++with_profile;
    }
    // The loop matched each sent player's profile; a differing total reveals a sent profile that
    // belongs to none of them.
    return with_profile == model.active_sent_profiles.size();
}

void update_active_players(PartyModel& model, Effects& effects) {
    if (!model.active_session || sent_players_current(model)) return;
    std::vector<Player> fresh = refresh_players(model.active_sent_players, model.players);
    std::map<PlayerId, std::string> profiles = profiles_of_players(fresh, model.profiles);
    // The check above can fail although the rebuilt lists equal the sent ones, so they are
    // compared again before a message goes out. A changed profile alone is enough to send one.
    if (players_equal(fresh, model.active_sent_players) && profiles == model.active_sent_profiles) return;
    effects.push_back(effect::ToGame{model.active_session->game, model.active_session->id,
                                     command::PlayersUpdated{fresh}});
    model.active_sent_players = std::move(fresh);
    model.active_sent_profiles = std::move(profiles);
}

void drop_departed_presence(PartyModel& model) {
    std::erase_if(model.presence, [&](const auto& entry) { return find_player(model, entry.first) == nullptr; });
}

void update_lobby_focus(PartyModel& model, Effects& effects) {
    if (!model.lobby_game) return;
    // Without an active session the lobby has focus; with one, it has focus only while the overlay
    // is open.
    bool wanted = model.active_session ? model.overlay_open : true;
    if (wanted == model.lobby_focus_sent) return;
    model.lobby_focus_sent = wanted;
    effects.push_back(effect::LobbyFocus{*model.lobby_game, wanted});
}

}  // namespace

void run_after_step(PartyModel& model, Effects& effects) {
    // Comes before the test below because a re-plan can itself add the state change.
    replan_playlist(model, effects);
    if (has_state_changed(effects)) {
        // Must precede send_party_updates, which may overwrite the sent players with the current
        // ones and so hide a difference from this comparison. Departed presence and ended
        // participations are also cleared before the updates are built.
        update_active_players(model, effects);
        drop_departed_presence(model);
        keep_current_participations(model.participation,
                                    live_session_ids(model.active_session, model.warm_session));
        send_party_updates(model, effects);
    }
    update_lobby_focus(model, effects);
}

Effects apply_party_event(PartyModel& model, PartyEvent event) {
    Effects effects;
    std::visit([&](auto&& e) { handle(model, std::move(e), effects); }, std::move(event));
    run_after_step(model, effects);
    return effects;
}

}  // namespace velvary::core
