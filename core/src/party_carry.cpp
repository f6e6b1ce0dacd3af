/*
 * Takes the lasting part of a party out of one model and puts it into another across a restart.
 * build_party_carry copies players, seats, settings, history and the games still ahead;
 * restore_party_carry repairs the seats, moves the data in, then re-plans the playlist and
 * refreshes the warm session. Live sessions are not carried.
 */
#include "velvary/core/party_carry.hpp"

#include "velvary/core/helpers.hpp"
#include "velvary/core/joining.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

// A whole owner entry already held (loaded from the store) wins over the carried one.
template <typename Store>
void add_missing_owners(Store& model, Store carried) {
    for (auto& [owner, games] : carried) model.try_emplace(owner, std::move(games));
}

}  // namespace

PartyModel default_party(std::shared_ptr<IdSource> ids) { return new_party(4, std::move(ids)); }

PartyCarry build_party_carry(const PartyModel& model) {
    PartyCarry carry;
    carry.players = model.players;
    carry.preferred_colors = model.preferred_colors;
    carry.profiles = model.profiles;
    carry.player_settings = model.player_settings;
    carry.player_data = model.player_data;
    carry.seats = model.seats;
    // Only the games still to come: the one playing is over by the restart.
    std::size_t first = model.current ? std::min(*model.current + 1, model.playlist.size()) : 0;
    // With current at 2 in a playlist of 5, entries 3 and 4 are carried. The queued count is
    // measured from just after current, so it fits the shortened list without adjustment.
    carry.playlist.assign(model.playlist.begin() + static_cast<std::ptrdiff_t>(first), model.playlist.end());
    carry.queued = model.queued;
    carry.history = model.history;
    carry.settings = model.settings;
    return carry;
}

Effects restore_party_carry(PartyModel& model, PartyCarry carry) {
    if (!carry.seats.empty()) {
        for (std::size_t i = 0; i < carry.seats.size(); ++i) {
            Seat& seat = carry.seats[i];
            seat.index = static_cast<std::uint8_t>(i);
            if (auto player = seat_player(seat.occupant)) {
                bool carried = std::any_of(carry.players.begin(), carry.players.end(),
                                           [&](const Player& p) { return p.id == *player; });
                // A seat held by somebody outside the carried players is emptied. This check has
                // to run before carry.players is moved into the model below. With no carried
                // seats, the model keeps the ones it has.
                if (!carried) seat.occupant = protocol::SeatEmpty{};
            }
        }
        model.seats = std::move(carry.seats);
    }
    model.players = std::move(carry.players);
    arrange_couch(model);
    model.preferred_colors = std::move(carry.preferred_colors);
    model.profiles = std::move(carry.profiles);
    add_missing_owners(model.player_settings, std::move(carry.player_settings));
    add_missing_owners(model.player_data, std::move(carry.player_data));
    retain_entries_of_players(model.profiles, model.players);

    model.playlist = std::move(carry.playlist);
    // The carried list begins with the first game still to come, so no entry counts as current.
    model.current.reset();
    // Keeps the queued block within the list, even when the carried count is larger.
    model.queued = std::min<std::uint64_t>(carry.queued, model.playlist.size());
    model.history = std::move(carry.history);
    model.settings = std::move(carry.settings);

    Effects effects;
    state_changed(effects);
    // Runs after playlist, history and players are in place, because the plan and its suggestions
    // read them.
    replan_playlist(model, effects);
    refresh_warm_session(model, effects);
    return effects;
}

}  // namespace velvary::core
