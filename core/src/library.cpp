// The host's operations on the shelf and the games the party still needs.

#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

// The active session's game comes first, then the warm one, then the next in the playlist; the
// linear search drops repeats while keeping that order.
std::vector<GameId> games_in_use(const PartyModel& model) {
    std::vector<GameId> games;
    auto add = [&](const GameId& game) {
        if (std::find(games.begin(), games.end(), game) == games.end()) games.push_back(game);
    };
    if (model.active_session) add(model.active_session->game);
    if (model.warm_session) add(model.warm_session->game);
    if (auto next = next_game_index(model); next && *next < model.playlist.size()) add(model.playlist[*next].game);
    return games;
}

// replan_playlist returns early when the plan changes nothing and then never reaches its own
// maybe_warm, so the direct call is what warms a game in that case.
Effects warm_first_game(PartyModel& model) {
    Effects effects;
    replan_playlist(model, effects);
    maybe_warm(model, effects);
    return effects;
}

void replace_library(PartyModel& model, std::vector<GameMeta> library) {
    model.library = std::move(library);
    if (auto plan = plan_playlist(model)) apply_playlist_plan(model, std::move(*plan), model.queued);
}

Effects upsert_library_game(PartyModel& model, GameMeta game) {
    auto it = std::find_if(model.library.begin(), model.library.end(),
                           [&](const GameMeta& entry) { return entry.id == game.id; });
    // A known id is replaced in place and keeps its position on the shelf; a new id goes to the
    // end. The re-plan follows because a changed entry can alter which games fit.
    if (it != model.library.end()) {
        *it = std::move(game);
    } else {
        model.library.push_back(std::move(game));
    }
    Effects effects;
    state_changed(effects);
    replan_playlist(model, effects);
    refresh_warm_session(model, effects);
    return effects;
}

}  // namespace velvary::core
