// The playlist re-plan: keep what lies ahead playable and fill it from the
// shelf so that five different games are always coming up.

#include "velvary/core/playlist_plan.hpp"

#include "velvary/core/helpers.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace velvary::core {

namespace {

constexpr std::size_t played_kept = 8;
constexpr std::size_t fresh_wanted = 5;

bool is_lobby(const PartyModel& model, std::string_view game) { return model.lobby_game && *model.lobby_game == game; }

}  // namespace

// Works on a copy and leaves the model alone; nullopt means the playlist can stay as it is. Kept
// entries carry their old position, added ones carry none, which lets apply_playlist_plan move the
// indices.
std::optional<std::vector<PlanItem>> plan_playlist(const PartyModel& model) {
    const std::size_t length = model.playlist.size();
    // Keeps eight entries before the current one: with current at 10 the plan starts at 2 and
    // drops 0 and 1.
    const std::size_t first = model.current && *model.current >= played_kept ? *model.current - played_kept : 0;
    // With current at 2 and three queued, this is 6, so positions 3 to 5 are the queue.
    const std::uint64_t queued_end = (model.current ? *model.current + 1 : 0) + model.queued;

    std::vector<PlanItem> plan;
    std::set<GameId> seen;
    std::size_t fresh_count = 0;
    for (std::size_t position = first; position < length; ++position) {
        const PlaylistEntry& entry = model.playlist[position];
        if (model.current && position <= *model.current) {
            plan.push_back(PlanItem{position, entry});
            continue;
        }
        // Only games ahead enter seen, because played and current entries continue above. A repeat
        // in the queue is kept but does not count as fresh.
        bool fresh = !is_lobby(model, entry.game) && party_can_play(model, entry.game) && !seen.contains(entry.game);
        seen.insert(entry.game);
        // The party's own queue stays whatever it holds.
        if (position < queued_end || fresh) {
            plan.push_back(PlanItem{position, entry});
            if (fresh) ++fresh_count;
        }
    }
    const bool all_kept = plan.size() == length;
    if (fresh_count >= fresh_wanted && all_kept) return std::nullopt;

    if (fresh_count < fresh_wanted) {
        std::vector<const GameMeta*> candidates =
            suggestion_candidates(model.library, model.lobby_game, [&](const GameMeta& game) {
                return !seen.contains(game.id) && party_can_play(model, game.id);
            });
        sort_suggestions(candidates, suggestion_context(model));
        for (std::size_t i = 0; i < candidates.size() && i < fresh_wanted - fresh_count; ++i) {
            plan.push_back(PlanItem{std::nullopt, PlaylistEntry{candidates[i]->id, candidates[i]->title}});
        }
    }

    // Equal length does not prove equality, as one entry may have been dropped and another added.
    // An added entry has no old index and so never matches its position.
    if (plan.size() == length) {
        bool unchanged = true;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].old_index != i) unchanged = false;
        }
        if (unchanged) return std::nullopt;
    }
    return plan;
}

// The model's positions still refer to the old playlist, so the old-to-new map is built before the
// plan is moved away. If two leading entries were dropped, old position 10 becomes 8.
void apply_playlist_plan(PartyModel& model, std::vector<PlanItem> plan, std::uint64_t queued) {
    std::map<std::size_t, std::size_t> moved;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].old_index) moved.emplace(*plan[i].old_index, i);
    }
    auto new_position = [&](std::uint64_t old) -> std::optional<std::size_t> {
        auto it = moved.find(static_cast<std::size_t>(old));
        if (old == no_playlist_position || it == moved.end()) return std::nullopt;
        return it->second;
    };

    model.playlist = strip_entry_origins(std::move(plan));
    model.current = model.current ? new_position(*model.current) : std::nullopt;
    // Needs the re-mapped current: with 9 entries and current at 3, at most 5 can be queued.
    const std::uint64_t after = model.current ? model.playlist.size() - *model.current - 1 : model.playlist.size();
    model.queued = std::min(queued, after);
    if (model.active_session) {
        if (auto position = new_position(model.active_session->playlist_index)) {
            model.active_session->playlist_index = *position;
        }
    }
    if (model.warm_session) {
        auto position = new_position(model.warm_session->playlist_index);
        // A warm session whose entry was dropped gets the marker, so replan_playlist sees a
        // mismatch with the next game.
        model.warm_session->playlist_index = position ? *position : no_playlist_position;
    }
    model.pinned_next = model.pinned_next ? new_position(*model.pinned_next) : std::nullopt;
}

void replan_playlist(PartyModel& model, Effects& effects) {
    std::optional<std::vector<PlanItem>> plan = plan_playlist(model);
    if (!plan) return;
    apply_playlist_plan(model, std::move(*plan), model.queued);
    if (model.warm_session) {
        std::optional<std::size_t> next = next_game_index(model);
        if (!next || *next != model.warm_session->playlist_index) {
            // The same game at another position keeps its warm session and only the index moves; a
            // different game means disposing of it. maybe_warm runs afterwards, once the outdated
            // session has been dealt with.
            if (next && model.playlist[*next].game == model.warm_session->game) {
                model.warm_session->playlist_index = *next;
            } else {
                dispose_warm_session(model, effects);
            }
        }
    }
    maybe_warm(model, effects);
    state_changed(effects);
}

}  // namespace velvary::core
