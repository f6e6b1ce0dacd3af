/*
 * Computes the orderings used for game suggestions, couch places, installs and phone lists. For
 * suggestions, suggestion_candidates filters the library, suggestion_context collects the party
 * state, and sort_suggestions ranks the candidates by a SuggestionKey built for each. The sorts
 * are stable, so equal entries keep their incoming order. Nothing here changes the model.
 */
#include "velvary/core/orderings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace velvary::core {

namespace {

constexpr std::uint64_t fnv_prime = 1099511628211ULL;

}  // namespace

// Passing an earlier result as hash continues it over more bytes. The unsigned product wraps
// modulo 2^64, which the algorithm relies on.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * fnv_prime;
    return hash;
}

std::uint64_t suggestion_hash(std::string_view game, std::uint64_t history_length) {
    std::array<std::uint8_t, 8> length{};
    // Splits the length into bytes from the lowest up, so the hash does not depend on the host's
    // byte order: 258 becomes 2, 1, then six zeros. Mixing in the length reshuffles ties when the
    // history grows.
    for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<std::uint8_t>(history_length >> (8 * i));
    const auto id = std::span(reinterpret_cast<const std::uint8_t*>(game.data()), game.size());
    return fnv1a64(length, fnv1a64(id));
}

bool game_is_playable(std::string_view game, const std::set<GameId>& connected, const std::vector<GameMeta>& library) {
    if (connected.contains(GameId(game))) return true;
    for (const GameMeta& meta : library) {
        // An entry that is not connected needs launch data to be playable; an id that the library
        // does not hold falls through to true.
        if (meta.id == game) return meta.launch.has_value();
    }
    return true;
}

bool game_is_playable(std::string_view game, const PartyModel& model) {
    return game_is_playable(game, model.connected_games, model.library);
}

std::uint8_t player_count_distance(const GameMeta& game, std::uint8_t seated) {
    std::optional<std::uint8_t> ideal = game.best_players ? game.best_players : game.min_players;
    if (!ideal) return 0;
    // Subtracts the smaller from the larger so the narrowing cast never sees a negative value:
    // ideal 4 with 2 seated gives 2, ideal 2 with 5 seated gives 3.
    return static_cast<std::uint8_t>(*ideal > seated ? *ideal - seated : seated - *ideal);
}

std::uint8_t occupied_seat_count(const std::vector<Seat>& seats) {
    std::size_t count = std::count_if(seats.begin(), seats.end(), [](const Seat& seat) {
        return !std::holds_alternative<protocol::SeatEmpty>(seat.occupant);
    });
    // Capped because a count of 256 would otherwise wrap to 0.
    return static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
}

SuggestionKey suggestion_key(const GameMeta& game, const SuggestionContext& context) {
    SuggestionKey key;
    key.not_playable = game_is_playable(game.id, context.connected_games, context.library) ? 0 : 1;
    if (context.active_game && *context.active_game == game.id) {
        key.recency = std::numeric_limits<std::uint64_t>::max();
    } else {
        // Searches from the newest entry back, so a repeated game counts by its latest play. With
        // history A, B, A the recency is 3 for A, 2 for B and 0 for a game never played; the
        // active game takes the maximum above.
        auto last = std::find(context.history.rbegin(), context.history.rend(), game.id);
        key.recency = last == context.history.rend()
                          ? 0
                          : static_cast<std::uint64_t>(context.history.rend() - last);  // 1 + index
    }
    key.distance = player_count_distance(game, context.occupied_seats);
    key.shuffle = suggestion_hash(game.id, context.history.size());
    return key;
}

SuggestionContext suggestion_context(const PartyModel& model) {
    std::optional<std::string_view> active;
    // This is a view into the session's game id, so the context must be used before that session
    // is replaced.
    if (model.active_session) active = model.active_session->game;
    return SuggestionContext{model.connected_games, model.library, active, model.history,
                             occupied_seat_count(model.seats)};
}

// The pointers refer to entries of library and last only while that vector is unchanged. An empty
// test accepts each game except the lobby.
std::vector<const GameMeta*> suggestion_candidates(const std::vector<GameMeta>& library,
                                                   const std::optional<GameId>& lobby,
                                                   const std::function<bool(const GameMeta&)>& test) {
    std::vector<const GameMeta*> candidates;
    for (const GameMeta& game : library) {
        if (lobby && *lobby == game.id) continue;
        if (test && !test(game)) continue;
        candidates.push_back(&game);
    }
    return candidates;
}

void sort_suggestions(std::vector<const GameMeta*>& candidates, const SuggestionContext& context) {
    std::vector<std::pair<SuggestionKey, const GameMeta*>> keyed;
    keyed.reserve(candidates.size());
    // Each key is built once up front, since building it scans the library and the history and
    // would be costly inside the comparison.
    for (const GameMeta* game : candidates) keyed.emplace_back(suggestion_key(*game, context), game);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) candidates[i] = keyed[i].second;
}

std::vector<std::size_t> couch_order(const std::vector<Player>& players) {
    std::vector<std::size_t> order(players.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Returns positions, not players; one without a couch place sorts as 255, at the end.
        // Places 2, none, 0 give the order 2, 0, 1.
        return players[a].couch.value_or(255) < players[b].couch.value_or(255);
    });
    return order;
}

std::uint8_t install_rank(InstallState state) {
    switch (state) {
        case InstallState::downloading:
        case InstallState::verifying:
        case InstallState::extracting:
            return 0;
        case InstallState::queued:
            return 1;
        case InstallState::installed:
            return 2;
        case InstallState::failed:
            return 3;
    }
    return 3;
}

void sort_installs(std::vector<InstallStatus>& installs) {
    std::stable_sort(installs.begin(), installs.end(), [](const InstallStatus& a, const InstallStatus& b) {
        return install_rank(a.state) < install_rank(b.state);
    });
}

std::vector<PlayerId> normalized_phone_list(std::vector<PlayerId> phones) {
    std::stable_sort(phones.begin(), phones.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first.
    phones.erase(std::unique(phones.begin(), phones.end()), phones.end());
    return phones;
}

}  // namespace velvary::core
