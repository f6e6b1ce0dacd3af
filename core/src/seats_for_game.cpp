// The seats a game is prepared with.

#include "velvary/core/party_updates.hpp"

#include <algorithm>

namespace velvary::core {

// Edits a copy, so the model's own seats keep their occupants. Seats are never added, removed or
// reordered; the two passes below just turn some occupants into SeatEmpty.
std::vector<Seat> seats_for_game(const PartyModel& model, std::string_view game) {
    std::vector<Seat> seats = model.seats;
    const GameMeta* meta = find_game(model, game);

    // Phone-only players hold no controller, so controller games (and games
    // the shelf does not describe) do not see them.
    bool keeps_phone_players = meta && (meta->play_with == protocol::PlayWith::phone ||
                                        meta->play_with == protocol::PlayWith::controller_or_phone);
    if (!keeps_phone_players) {
        for (Seat& seat : seats) {
            std::optional<PlayerId> player = seat_player(seat.occupant);
            if (player && !seat.controller &&
                std::find(model.phones.begin(), model.phones.end(), *player) != model.phones.end()) {
                seat.occupant = protocol::SeatEmpty{};
            }
        }
    }

    // Runs after the phone pass, so a player emptied above no longer takes a place from an AI
    // seat. Without metadata or a limit, the AI seats stay as they are.
    if (meta && meta->max_players) {
        std::size_t humans = std::count_if(seats.begin(), seats.end(),
                                           [](const Seat& seat) { return seat_player(seat.occupant).has_value(); });
        // The comparison stops the unsigned subtraction from wrapping when humans exceed the
        // limit. With a limit of 4, three humans and two AI seats, room is 1: the first AI seat
        // stays and the second is emptied. Humans are not removed.
        std::size_t room = humans >= *meta->max_players ? 0 : *meta->max_players - humans;
        for (Seat& seat : seats) {
            if (!std::holds_alternative<protocol::SeatAi>(seat.occupant)) continue;
            if (room > 0) {
                --room;
            } else {
                seat.occupant = protocol::SeatEmpty{};
            }
        }
    }
    return seats;
}

}  // namespace velvary::core
