/*
 * Decides whether a game suits the people seated now, and whether a game lies in the queued part
 * of a playlist. For a library game, the metadata is looked up and the phone list is cut down to
 * current players before the seats are counted against the game's limits. The model is read and
 * never changed.
 */
#include "velvary/core/game_fit.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

// Stops at 255, since wrapping to 0 would make a crowded party look empty.
void add_saturating(std::uint8_t& counter) {
    if (counter < 255) ++counter;
}

// For controller games a player with neither device still counts; a player who has just a phone
// does not.
bool counts_for(protocol::PlayWith play_with, bool has_phone, bool has_controller) {
    switch (play_with) {
        case protocol::PlayWith::controller:
            return has_controller || !has_phone;
        case protocol::PlayWith::phone:
            return has_phone;
        case protocol::PlayWith::controller_and_phone:
            return has_phone && has_controller;
        case protocol::PlayWith::controller_or_phone:
            return true;
    }
    return false;
}

}  // namespace

bool game_fits_party(const GameMeta& game, const std::vector<Seat>& seats, const std::vector<PlayerId>& phones) {
    std::uint8_t seated = 0;
    std::uint8_t counted = 0;
    std::uint8_t counted_with_phone = 0;
    for (const Seat& seat : seats) {
        std::optional<PlayerId> player = seat_player(seat.occupant);
        if (!player) continue;
        bool has_phone = std::find(phones.begin(), phones.end(), *player) != phones.end();
        bool has_controller = seat.controller.has_value();
        add_saturating(seated);
        if (counts_for(game.play_with, has_phone, has_controller)) {
            add_saturating(counted);
            if (has_phone) add_saturating(counted_with_phone);
        }
    }
    // With nobody seated there is nothing to measure, so the game fits whatever its limits are.
    if (seated == 0) return true;
    if (game.max_players && counted > *game.max_players) return false;
    // A missing or zero minimum becomes 1. Two phone-only players and a controller game give
    // seated 2 but counted 0, so the game does not fit.
    std::uint8_t needed = game.min_players ? std::max<std::uint8_t>(*game.min_players, 1) : 1;
    if (counted < needed) return false;
    if (game.min_phones && counted_with_phone < *game.min_phones) return false;
    return true;
}

std::vector<PlayerId> phone_player_ids(const std::vector<PlayerId>& phones, const std::vector<Player>& players) {
    std::vector<PlayerId> ids;
    for (const PlayerId& id : phones) {
        if (std::any_of(players.begin(), players.end(), [&](const Player& p) { return p.id == id; })) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool window_contains(const PlaylistSnapshot& playlist, std::string_view game) {
    // A current position at or past the end leaves no window (and must not wrap when adding one).
    if (playlist.current && *playlist.current >= playlist.entries.size()) return false;
    std::uint64_t start = playlist.current ? *playlist.current + 1 : 0;
    if (playlist.queued == 0 || start >= playlist.entries.size()) return false;
    // With current 1, queued 5 and 4 entries, start is 2 and end is 2 + min(5, 2) = 4, so entries
    // 2 and 3 are searched.
    std::uint64_t end = start + std::min<std::uint64_t>(playlist.queued, playlist.entries.size() - start);
    for (std::uint64_t i = start; i < end; ++i) {
        if (playlist.entries[i].game == game) return true;
    }
    return false;
}

bool library_game_fits(const PartyModel& model, std::string_view game) {
    const GameMeta* meta = find_game(model, game);
    // A game without metadata has no limits to check and is let through.
    if (!meta) return true;
    return game_fits_party(*meta, model.seats, phone_player_ids(model.phones, model.players));
}

}  // namespace velvary::core
