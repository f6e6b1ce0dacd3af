#include "velvary/daemon/restore.hpp"

#include <algorithm>
#include <set>

#include "velvary/core/helpers.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/reducer.hpp"

namespace velvary::daemon {

core::Effects restore_carried_party(core::PartyModel& model, protocol::PartyCarry carry) {
    std::set<protocol::PlayerId> carried_ids;
    for (const auto& player : carry.players) carried_ids.insert(player.id);
    if (!carry.seats.empty()) {
        for (std::size_t i = 0; i < carry.seats.size(); ++i) {
            auto& seat = carry.seats[i];
            seat.index = static_cast<std::uint8_t>(i);
            if (auto player = core::seat_player(seat.occupant); player && !carried_ids.contains(*player)) {
                seat.occupant = protocol::SeatEmpty{};
            }
        }
        model.seats = std::move(carry.seats);
    }
    model.players = std::move(carry.players);
    auto order = core::couch_order(model.players);
    for (std::size_t place = 0; place < order.size(); ++place) {
        model.players[order[place]].couch = static_cast<std::uint8_t>(place);
    }
    model.preferred_colors = std::move(carry.preferred_colors);
    model.profiles = std::move(carry.profiles);
    for (auto& [owner, values] : carry.player_settings) model.player_settings.try_emplace(owner, std::move(values));
    for (auto& [owner, data] : carry.player_data) model.player_data.try_emplace(owner, std::move(data));
    core::retain_entries_of_players(model.profiles, model.players);
    std::uint64_t queued = std::min<std::uint64_t>(carry.queued, carry.playlist.size());
    core::replace_playlist_entries(model, std::move(carry.playlist));
    model.queued = queued;
    model.history = std::move(carry.history);
    model.settings = std::move(carry.settings);

    core::Effects effects;
    core::state_changed(effects);
    core::run_after_step(model, effects);
    return effects;
}

}  // namespace velvary::daemon
