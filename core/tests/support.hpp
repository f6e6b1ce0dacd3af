/*
 * Builds ids, players, seats, games, sessions and a whole party with fixed values, so that tests
 * can compare results exactly. The players, occupied seats and sessions take their ids from id(),
 * so player(3, ...) and local(3) refer to the same person.
 */
#pragma once
// Small builders for party tests.

#include "velvary/core/model.hpp"

#include <cstdint>
#include <string>

namespace velvary::core::test {

// A fixed id whose last byte is `n`, so ids sort by `n`.
inline Uuid id(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return Uuid::v4(bytes);
}

inline Player player(std::uint8_t n, std::string name) {
    Player p;
    p.id = id(n);
    p.name = std::move(name);
    return p;
}

inline Seat seat(std::uint8_t index, SeatOccupant occupant = protocol::SeatEmpty{},
                 std::optional<std::string> controller = std::nullopt) {
    Seat s;
    s.index = index;
    s.occupant = std::move(occupant);
    s.controller = std::move(controller);
    return s;
}

inline SeatOccupant local(std::uint8_t n) { return protocol::SeatLocal{id(n)}; }
inline SeatOccupant remote(std::uint8_t n) { return protocol::SeatRemote{id(n)}; }
inline SeatOccupant ai() { return protocol::SeatAi{}; }

inline GameMeta game(std::string game_id, std::string title = {}) {
    GameMeta meta;
    meta.id = std::move(game_id);
    // The id must be set first, since an empty title falls back to it.
    meta.title = title.empty() ? meta.id : std::move(title);
    return meta;
}

inline LiveSession session(std::string game_id, std::uint8_t n, SessionPhase phase = SessionPhase::running) {
    LiveSession s;
    s.game = std::move(game_id);
    // Session 1 gets id 201, apart from low player numbers. An n above 55 wraps round: 56 gives 0.
    s.id = id(static_cast<std::uint8_t>(200 + n));
    s.phase = phase;
    return s;
}

inline PartyModel party() { return new_party(4, seeded_id_source(7)); }

}  // namespace velvary::core::test
