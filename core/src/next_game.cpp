// Which playlist entry the party plays next.

#include "velvary/core/game_fit.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/playlist_plan.hpp"

namespace velvary::core {

bool party_can_play(const PartyModel& model, std::string_view game) { return library_game_fits(model, game); }

std::optional<std::size_t> next_game_index(const PartyModel& model) {
    const auto& playlist = model.playlist;
    auto eligible = [&](std::size_t position) {
        const GameId& game = playlist[position].game;
        return !(model.lobby_game && *model.lobby_game == game) && party_can_play(model, game);
    };
    if (model.pinned_next && *model.pinned_next < playlist.size() && eligible(*model.pinned_next)) {
        return model.pinned_next;
    }
    if (playlist.empty()) return std::nullopt;

    const std::size_t n = playlist.size();
    const std::size_t start = model.current ? (*model.current + 1) % n : 0;
    // The end of the queued block; positions below it pass the first search
    // even when their game cannot start yet.
    const std::uint64_t queued_end = (model.current ? *model.current + 1 : 0) + model.queued;
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t position = (start + step) % n;
        if (!eligible(position)) continue;
        if (position < queued_end || game_is_playable(playlist[position].game, model)) return position;
    }
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t position = (start + step) % n;
        if (eligible(position)) return position;
    }
    return std::nullopt;
}

}  // namespace velvary::core
