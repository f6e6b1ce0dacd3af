/*
 * Runs seats_for_game over a table of parties and checks which occupants it lets into a game. Each
 * row builds a fresh model, with or without the game on the shelf, and compares the returned seats
 * with the expected occupants. Two rules show in the results: phone-only players lose their seat
 * unless the game can be played with a phone alone, and AI seats are then emptied to meet the
 * player limit. Seat numbers, controllers and the length of the list have to come back unchanged.
 */
#include "support.hpp"

#include "velvary/core/party_updates.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::PlayWith;

std::vector<SeatOccupant> occupants(const std::vector<Seat>& seats) {
    std::vector<SeatOccupant> out;
    for (const Seat& s : seats) out.push_back(s.occupant);
    return out;
}

TEST(SeatsForGame, Table) {
    const SeatOccupant empty = protocol::SeatEmpty{};
    struct Case {
        const char* name;
        std::optional<PlayWith> play_with;  // none: not on the shelf
        std::optional<std::uint8_t> max;
        std::vector<Seat> seats;
        std::vector<SeatOccupant> expected;
    };
    // Player 1 holds only a phone, player 2 a controller and a phone, player 3 a controller.
    const std::vector<Seat> mixed = {seat(0, local(1)), seat(1, local(2), "ordinal:0"), seat(2, remote(3), "ordinal:1"),
                                     seat(3, ai())};
    // AI seats are given up from the back, and only after phone-only players are out. With max 3
    // and phone player 1 removed, one human is left, so two AI fit and the third, on seat 4, is
    // emptied. Humans are not cut to the limit: four of them with max 3 all stay, and just the AI
    // goes.
    const Case cases[] = {
        {"not on the shelf: phone-only out, ai kept", std::nullopt, std::nullopt, mixed,
         {empty, local(2), remote(3), ai()}},
        {"controller game", PlayWith::controller, std::nullopt, mixed, {empty, local(2), remote(3), ai()}},
        {"controller and phone game", PlayWith::controller_and_phone, std::nullopt, mixed,
         {empty, local(2), remote(3), ai()}},
        {"either keeps phone-only players", PlayWith::controller_or_phone, std::nullopt, mixed,
         {local(1), local(2), remote(3), ai()}},
        {"phone game keeps them", PlayWith::phone, std::nullopt, mixed, {local(1), local(2), remote(3), ai()}},
        {"max 4, three humans, two ai", PlayWith::phone, 4,
         {seat(0, local(1)), seat(1, ai()), seat(2, local(2)), seat(3, local(3)), seat(4, ai())},
         {local(1), ai(), local(2), local(3), empty}},
        {"max 3, four humans", PlayWith::phone, 3,
         {seat(0, local(1)), seat(1, ai()), seat(2, local(2)), seat(3, local(3)), seat(4, local(4))},
         {local(1), empty, local(2), local(3), local(4)}},
        {"removed phone player is no human", PlayWith::controller, 3,
         {seat(0, local(1)), seat(1, local(2), "ordinal:0"), seat(2, ai()), seat(3, ai()), seat(4, ai())},
         {empty, local(2), ai(), ai(), empty}},
        {"no max keeps every ai", PlayWith::controller, std::nullopt, {seat(0, ai()), seat(1, ai())}, {ai(), ai()}},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        // Players 1 and 2 have a phone in every row, so whether they can play without one depends
        // on the controller on their seat.
        model.phones = {id(1), id(2)};
        // Without a play_with value the library stays as party() made it, so the id "g" is looked
        // up and not found.
        if (c.play_with) {
            GameMeta meta = game("g");
            meta.play_with = *c.play_with;
            meta.max_players = c.max;
            model.library = {meta};
        }
        model.seats = c.seats;
        std::vector<Seat> seats = seats_for_game(model, "g");
        EXPECT_EQ(occupants(seats), c.expected) << c.name;
        // The loop below indexes both lists by the same position, so a length mismatch has to end
        // the test here.
        ASSERT_EQ(seats.size(), c.seats.size());
        for (std::size_t i = 0; i < seats.size(); ++i) {
            EXPECT_EQ(seats[i].index, c.seats[i].index) << c.name;
            EXPECT_EQ(seats[i].controller, c.seats[i].controller) << c.name;
        }
    }
}

}  // namespace
}  // namespace velvary::core
