/*
 * Turns the party model into the snapshot that describes it. The model is read and not changed;
 * what needs sorting or filling in is worked on in the snapshot's own copy. Beyond plain copies,
 * it derives the next game, the entry still waiting to be warmed, and each player's settings per
 * game.
 */
#include "velvary/core/snapshot.hpp"

#include "velvary/core/game_fit.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_info.hpp"
#include "velvary/core/setting_values.hpp"

#include <algorithm>

namespace velvary::core {

protocol::VoteSnapshot vote_snapshot(const VoteState& vote) {
    protocol::VoteSnapshot snapshot;
    snapshot.open = vote.open;
    // The map is ordered by id already, which is the order the snapshot lists.
    for (const auto& [player, option] : vote.positions) snapshot.positions.emplace_back(player, option);
    // Copied apart from open, because close_vote leaves the decision in place: a closed vote can
    // still show its result.
    snapshot.decided = vote.decided;
    return snapshot;
}

protocol::PartySnapshot build_party_snapshot(const PartyModel& model) {
    protocol::PartySnapshot snapshot;
    snapshot.playlist.entries = model.playlist;
    snapshot.playlist.current = model.current;
    snapshot.playlist.queued = model.queued;
    snapshot.players = model.players;
    snapshot.seats = model.seats;
    snapshot.history = model.history;
    snapshot.library = model.library;
    snapshot.installs = model.installs;

    snapshot.presence = presence_list(model.players, model.presence);
    snapshot.phones = phone_player_ids(model.phones, model.players);

    if (model.active_session) snapshot.active_session = build_session_info(*model.active_session);
    if (model.warm_session) snapshot.warm_session = build_session_info(*model.warm_session);

    // An existing warm session settles what comes next, even if the plan would now choose
    // otherwise. The plan is asked when the slot is empty, and that is also the one case in which
    // warming can be set.
    if (model.warm_session) {
        snapshot.next_game_index = model.warm_session->playlist_index;
    } else if (auto next = next_game_index(model)) {
        snapshot.next_game_index = *next;
        if (*next < model.playlist.size()) {
            const PlaylistEntry& entry = model.playlist[*next];
            // If the next entry is the game already being played, maybe_warm prepares nothing yet,
            // so it is not shown as warming.
            if (!model.active_session || model.active_session->game != entry.game) snapshot.warming = entry;
        }
    }

    // A set of texts iterates in ascending byte order already.
    snapshot.connected_games.assign(model.connected_games.begin(), model.connected_games.end());

    snapshot.settings = model.settings;
    // Sorts the copy by game id to give a steady order; entries with equal ids keep their relative
    // order.
    std::stable_sort(snapshot.settings.begin(), snapshot.settings.end(),
                     [](const GameSettings& a, const GameSettings& b) { return a.game < b.game; });
    for (GameSettings& settings : snapshot.settings) {
        // Covers the players in the party now. A game without player-scope settings ends up with
        // an empty map, because player_settings_for returns nothing for it.
        settings.players = player_settings_by_player(
            model.players, [&](const Player& player) { return player_settings_for(model, settings.game, player.id); });
    }

    snapshot.vote = vote_snapshot(model.vote);
    snapshot.overlay_open = model.overlay_open;
    snapshot.now_playing = model.now_playing;
    return snapshot;
}

}  // namespace velvary::core
