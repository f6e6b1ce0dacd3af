// The host's own changes as events: the first warm-up, a restored party and
// the lobby's protocol, and the news of who a join made.

#include "evening.hpp"

#include "velvary/core/party_carry.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

TEST(HostChanges, TheEventsDoWhatTheFunctionsDo) {
    // Each event against the function it stands for, on two equal parties.
    struct Case {
        const char* name;
        // A factory rather than a stored event, so each call builds a fresh one.
        std::function<PartyEvent()> event;
        std::function<Effects(PartyModel&)> direct;
    };
    auto carry = [] {
        protocol::PartyCarry c;
        c.players = {player(1, "Ann"), player(2, "Bob")};
        c.playlist = {{"quiz", "Quiz"}, {"race", "Race"}};
        c.queued = 1;
        return c;
    };
    const std::vector<Case> cases = {
        {"warm-up", [] { return PartyEvent{event::WarmFirstGame{}}; },
         [](PartyModel& m) { return warm_first_game(m); }},
        {"restore", [&] { return PartyEvent{event::RestoreParty{carry()}}; },
         [&](PartyModel& m) { return restore_party_carry(m, carry()); }},
    };
    for (const auto& c : cases) {
        // Both parties must start equal, so the model is copied only after seating and library are
        // in place, and before either side runs.
        Evening by_event;
        by_event.seat_players({{1, "Ann"}, {2, "Bob"}, {3, "Cai"}});
        replace_library(by_event.model, {launchable("quiz", 2, 4), launchable("race", 1, 8)});
        Evening by_function;
        by_function.model = by_event.model;

        // The copied model shares its id source, so ids drawn on the two sides can differ. The
        // comparison therefore uses effect lines, playlist, players and library instead of whole
        // models.
        const Lines lines = by_event.apply(c.event());
        const Lines expected = by_function.lines(c.direct(by_function.model));
        EXPECT_EQ(lines, expected) << c.name;
        EXPECT_EQ(by_event.playlist(), by_function.playlist()) << c.name;
        EXPECT_EQ(by_event.model.players, by_function.model.players) << c.name;
        EXPECT_EQ(by_event.model.library, by_function.model.library) << c.name;
    }
}

// Only a library is supplied, yet the playlist ends up with both games in library order, and just
// the first of them is launched.
TEST(HostChanges, TheFirstWarmUpLaunchesTheFirstGame) {
    Evening night;
    night.seat_players({{1, "Ann"}, {2, "Bob"}, {3, "Cai"}});
    replace_library(night.model, {launchable("quiz", 2, 4), launchable("race", 1, 8)});
    EXPECT_EQ(night.apply(event::WarmFirstGame{}), Lines{"launch quiz"});
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race"}));
}

TEST(HostChanges, TheLobbyIsThePartysOwnRecord) {
    Evening night;
    set_lobby_game(night.model, "hallvora");
    EXPECT_FALSE(night.model.lobby_api);
    // The event yields no effects; its whole result is the flag in the model, and the lobby game
    // set before it must stay as it was.
    EXPECT_EQ(night.apply(event::LobbySpeaksApi{}), Lines{});
    EXPECT_TRUE(night.model.lobby_api);
    EXPECT_EQ(night.model.lobby_game, "hallvora");
}

TEST(HostChanges, AJoinSaysWhoItMade) {
    Evening night;
    night.seat_players({{1, "Ann"}});
    // Applied directly instead of through the evening's own apply, because the test needs the
    // typed effects to read the player id from.
    Effects effects = apply_party_event(night.model, event::JoinParty{"Dee", std::nullopt, std::nullopt, std::nullopt, {}});
    std::vector<PlayerId> joined;
    for (const Effect& e : effects) {
        // get_if gives null for any other kind of effect, so those are skipped.
        if (const auto* j = std::get_if<effect::PlayerJoined>(&e)) joined.push_back(j->player_id);
    }
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_EQ(night.model.players.size(), 2u);
    // The new player is appended at the end of the list, and the effect must carry that id, not
    // the id of somebody already present.
    EXPECT_EQ(joined[0], night.model.players.back().id);
    EXPECT_NE(joined[0], id(1));

    // Other joins are not a seat's doing and say nothing.
    Effects phone = apply_party_event(night.model, event::JoinPhonePlayer{"Pho", std::nullopt, std::nullopt});
    // Makes sure the phone player really joined; otherwise the missing effect would prove nothing.
    ASSERT_EQ(night.model.players.size(), 3u);
    for (const Effect& e : phone) EXPECT_FALSE(std::holds_alternative<effect::PlayerJoined>(e)) << describe(e);
}

}  // namespace
}  // namespace velvary::core
