// Party updates for the games that declared participation.

#include "velvary/core/party_updates.hpp"

#include "velvary/core/helpers.hpp"

namespace velvary::core {

void send_party_updates(PartyModel& model, Effects& effects) {
    if (model.participation.empty()) return;
    auto update = [&](const std::optional<LiveSession>& session, const std::vector<Seat>& sent_seats) {
        if (!session) return;
        auto entry = model.participation.find(session->id);
        if (entry == model.participation.end()) return;
        // An instant-join game takes players in at once, so it sees the seats
        // as they are now; the others keep the seats they were prepared with.
        std::vector<Seat> seats = entry->second ? seats_for_game(model, session->game) : sent_seats;
        effects.push_back(effect::ToGame{
            session->game, session->id,
            command::PartyUpdated{std::move(seats), model.players, presence_list(model.players, model.presence)}});
    };
    update(model.active_session, model.active_sent_seats);
    update(model.warm_session, model.warm_sent_seats);

    if (model.active_session) {
        auto entry = model.participation.find(model.active_session->id);
        if (entry != model.participation.end() && entry->second) {
            model.active_sent_seats = seats_for_game(model, model.active_session->game);
            model.active_sent_players = model.players;
        }
    }
}

}  // namespace velvary::core
