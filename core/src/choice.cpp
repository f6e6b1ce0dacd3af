// Putting a chosen game next or into the queue.

#include "velvary/core/choice.hpp"

#include "velvary/core/helpers.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

// A game that does not fit is rejected before anything changes. Otherwise it goes to the front of
// the queue whether or not `play` is set.
void play_or_queue_next(PartyModel& model, std::string_view game, bool play, Effects& effects) {
    if (!party_can_play(model, game)) {
        reject(effects, std::string(cannot_fit_party));
        return;
    }
    insert_queued_game(model, game, true, effects);
    if (play) {
        // With a session already active, `play` only queues the game in front and leaves
        // `advance_pending` as it was.
        if (!model.active_session) {
            model.advance_pending = true;
            advance_to_warm(model, effects);
        }
    } else {
        // Queueing withdraws an advance that is still waiting.
        model.advance_pending = false;
    }
    state_changed(effects);
}

void insert_queued_game(PartyModel& model, std::string_view game, bool front, Effects& effects) {
    // The queued block is [q0, qend), right behind the current entry: current 2 with 3 queued
    // covers positions 3 to 5.
    const std::size_t q0 = model.current ? *model.current + 1 : 0;
    const std::uint64_t qend = q0 + model.queued;
    bool in_block = false;
    for (std::size_t i = q0; i < model.playlist.size() && i < qend; ++i) {
        if (model.playlist[i].game == game) in_block = true;
    }
    if (in_block && !front) return;

    PlaylistEntry entry;
    entry.game = std::string(game);
    const GameMeta* meta = find_game(model, game);
    entry.title = meta ? meta->title : std::string(game);

    std::vector<PlanItem> plan = entries_without_game_from(model.playlist, q0, game);
    std::size_t at = plan.size();
    if (front) {
        at = std::min(q0, plan.size());
    } else {
        // Searches by old position, because entries taken out shift the new ones. It must run
        // before the insertion, since the new item has no `old_index` to read.
        auto after_block = std::find_if(plan.begin(), plan.end(),
                                        [&](const PlanItem& item) { return *item.old_index >= qend; });
        at = static_cast<std::size_t>(after_block - plan.begin());
    }
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(at), PlanItem{std::nullopt, std::move(entry)});

    // Moving a game that was already queued keeps the count; a new one raises it, say from 3 to 4.
    const std::uint64_t queued = in_block ? model.queued : model.queued + 1;
    model.pinned_next.reset();
    apply_playlist_plan(model, std::move(plan), queued);

    // A prepared session survives if its game is still next, with its position corrected where
    // needed. Otherwise it is disposed first, because `maybe_warm` fills only an empty slot.
    if (model.warm_session) {
        std::optional<std::size_t> next = next_game_index(model);
        if (next && *next == model.warm_session->playlist_index) {
            // stays
        } else if (next && *next < model.playlist.size() && model.playlist[*next].game == model.warm_session->game) {
            model.warm_session->playlist_index = *next;
        } else {
            dispose_warm_session(model, effects);
        }
    }
    maybe_warm(model, effects);
}

}  // namespace velvary::core
