// Putting a carried party back.

#include <gtest/gtest.h>

#include "velvary/core/model.hpp"
#include "velvary/core/reducer.hpp"

namespace velvary::daemon {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid UUID.
protocol::PlayerId id(const char* text) { return *json::Uuid::parse(text); }

TEST(RestoreCarriedParty, SeatsAreRenumberedAndSeatsOfMissingPlayersEmptied) {
    const auto ada = id("7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11");
    const auto gone = id("0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3");
    protocol::PartyCarry carry;
    carry.players = {{ada, "Ada", {}, {}, {}, {}, {}, std::uint8_t{5}}};
    // The carried indices 2, 0 and 5 are out of order and leave gaps. Restoring keeps the list
    // order and numbers by position, so 2 becomes 0, 0 becomes 1 and 5 becomes 2.
    carry.seats = {{2, protocol::SeatLocal{ada}, "ordinal:1"},
                   {0, protocol::SeatRemote{gone}, "ordinal:2"},
                   {5, protocol::SeatEmpty{}, std::nullopt}};
    // The player gone has a profile and a seat in the carry but is not among its players, so the
    // restore must drop the profile and empty the seat.
    carry.profiles = {{gone, "someone"}, {ada, "ada-profile"}};
    carry.preferred_colors = {{gone, "#112233"}};
    carry.playlist = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    // The playlist has three entries, so 7 lies past its end and comes back as 3.
    carry.queued = 7;
    carry.history = {"a"};
    carry.player_settings["store-owner"]["g"] = {};
    carry.player_settings["carry-only"]["g"] = {};

    core::PartyModel model = core::new_party(4);
    // This entry is in the model before the restore runs and must survive it.
    model.player_settings["store-owner"]["from-store"] = {};
    auto effects = core::apply_party_event(model, core::event::RestoreParty{carry});

    ASSERT_FALSE(effects.empty());
    EXPECT_TRUE(std::holds_alternative<core::effect::StateChanged>(effects.front()));
    ASSERT_EQ(model.seats.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(model.seats[i].index, i);
    EXPECT_EQ(model.seats[0].occupant, protocol::SeatOccupant(protocol::SeatLocal{ada}));
    EXPECT_EQ(model.seats[1].occupant, protocol::SeatOccupant(protocol::SeatEmpty{}));
    // The controller stays bound to the seat although its occupant was emptied.
    EXPECT_EQ(model.seats[1].controller, "ordinal:2");
    ASSERT_EQ(model.players.size(), 1u);
    EXPECT_EQ(model.players[0].couch, 0);
    EXPECT_EQ(model.profiles, (std::map<protocol::PlayerId, std::string>{{ada, "ada-profile"}}));
    EXPECT_EQ(model.preferred_colors.size(), 1u);
    EXPECT_EQ(model.queued, 3u);
    EXPECT_EQ(model.current, std::nullopt);
    EXPECT_EQ(model.history, std::vector<std::string>{"a"});
    // What the store gave wins whole; an owner only in the carry gets its values.
    EXPECT_TRUE(model.player_settings.at("store-owner").contains("from-store"));
    EXPECT_FALSE(model.player_settings.at("store-owner").contains("g"));
    EXPECT_TRUE(model.player_settings.at("carry-only").contains("g"));
}

TEST(RestoreCarriedParty, ACarryWithoutSeatsKeepsTheFourEmptySeats) {
    core::PartyModel model = core::new_party(4);
    protocol::PartyCarry carry;
    // With three entries a queued value of 1 is in range and is kept as it is.
    carry.playlist = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    carry.queued = 1;
    (void)core::apply_party_event(model, core::event::RestoreParty{carry});
    EXPECT_EQ(model.seats.size(), 4u);
    EXPECT_EQ(model.queued, 1u);
}

}  // namespace
}  // namespace velvary::daemon
