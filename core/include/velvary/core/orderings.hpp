#pragma once
// The orders the room sees: games suggested next, the couch, installs,
// the linked phones.

#include "velvary/core/model.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velvary::core {

inline constexpr std::uint64_t fnv_offset_basis = 14695981039346656037ULL;
// 64-bit FNV-1a; a hash carried on from earlier bytes goes in as `hash`.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = fnv_offset_basis);
// The suggestion shuffle: FNV-1a over the id's bytes and then the history
// length as 8 bytes, least significant first.
std::uint64_t suggestion_hash(std::string_view game, std::uint64_t history_length);

struct SuggestionKey {
    std::uint8_t not_playable = 0;
    std::uint64_t recency = 0;
    std::uint8_t distance = 0;
    std::uint64_t shuffle = 0;

    friend auto operator<=>(const SuggestionKey&, const SuggestionKey&) = default;
};

struct SuggestionContext {
    const std::set<GameId>& connected_games;
    const std::vector<GameMeta>& library;
    std::optional<std::string_view> active_game;
    const std::vector<GameId>& history;
    std::uint8_t occupied_seats = 0;
};

// Whether the game could start now: connected, or launchable from the
// shelf, or not on the shelf at all.
bool game_is_playable(std::string_view game, const std::set<GameId>& connected, const std::vector<GameMeta>& library);
bool game_is_playable(std::string_view game, const PartyModel& model);
std::uint8_t player_count_distance(const GameMeta& game, std::uint8_t seated);
// Seats whose occupant is not empty (AI included), at most 255.
std::uint8_t occupied_seat_count(const std::vector<Seat>& seats);

SuggestionKey suggestion_key(const GameMeta& game, const SuggestionContext& context);
SuggestionContext suggestion_context(const PartyModel& model);

// Library games, in library order, that are not the lobby and pass the test.
std::vector<const GameMeta*> suggestion_candidates(const std::vector<GameMeta>& library,
                                                   const std::optional<GameId>& lobby,
                                                   const std::function<bool(const GameMeta&)>& test);
// Stable sort by suggestion key, smallest first.
void sort_suggestions(std::vector<const GameMeta*>& candidates, const SuggestionContext& context);

// Player positions in couch order: by place, no place counting as 255, ties in list order.
std::vector<std::size_t> couch_order(const std::vector<Player>& players);

// Running downloads first, then queued, installed, failed; stable.
std::uint8_t install_rank(InstallState state);
void sort_installs(std::vector<InstallStatus>& installs);

// Ascending by id, each once.
std::vector<PlayerId> normalized_phone_list(std::vector<PlayerId> phones);

}  // namespace velvary::core
