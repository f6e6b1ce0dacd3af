/*
 * Checks the work that run_after_step does once an event has been handled. It compares the model
 * with the copies of what each game and the lobby were last told, appends the updates that are
 * due, and renews the copies so that nothing is sent twice. Clean-up and game updates run only if
 * the effects already hold a StateChanged; the lobby focus is looked at in either case. Most tests
 * change a model by hand and call the step directly, while one goes through apply_party_event to
 * show that the step also follows a refused event.
 */
#include "support.hpp"

#include "velvary/core/party_updates.hpp"
#include "velvary/core/reducer.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

// The party of these tests: Ann and Bob seated, a game on screen.
PartyModel running_party() {
    PartyModel model = party();
    model.players = {player(1, "Ann"), player(2, "Bob")};
    model.seats[0].occupant = local(1);
    model.seats[1].occupant = local(2);
    model.active_session = session("quiz", 1);
    // The copies equal the live party, so a test sees only the updates caused by its own edits.
    model.active_sent_players = model.players;
    model.active_sent_seats = model.seats;
    model.lobby_focus_sent = false;  // the lobby already knows it is in the background
    return model;
}

// ADD_FAILURE records the mismatch but does not leave the test, so a default-built T is returned
// to keep the reference valid. T must therefore be default constructible. On a match the reference
// points into the effect itself and ends with it, or when the vector holding it reallocates.
template <typename T>
const T& as(const Effect& effect) {
    const T* value = std::get_if<T>(&effect);
    if (!value) ADD_FAILURE() << "unexpected effect " << describe(effect);
    static const T empty{};
    return value ? *value : empty;
}

TEST(ReducerFrame, NothingRunsWithoutStateChanged) {
    PartyModel model = running_party();
    model.players[0].name = "Anna";
    model.presence[id(9)] = PresenceEntry{};       // somebody who left
    model.participation[id(99)] = true;             // a session that ended
    // The effects start empty. The rename and both stale entries are real work for the step, and
    // all three must wait for a StateChanged.
    Effects effects;
    run_after_step(model, effects);
    EXPECT_TRUE(effects.empty());
    EXPECT_EQ(model.presence.size(), 1u);
    EXPECT_EQ(model.participation.size(), 1u);
    EXPECT_EQ(model.active_sent_players[0].name, "Ann");
}

TEST(ReducerFrame, RenameReachesTheActiveGameOnce) {
    PartyModel model = running_party();
    model.players[0].name = "Anna";
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    // Index 0 is the StateChanged that was passed in; what the step adds goes behind it.
    ASSERT_EQ(effects.size(), 2u);
    const auto& to_game = as<effect::ToGame>(effects[1]);
    EXPECT_EQ(to_game.game, "quiz");
    EXPECT_EQ(to_game.session, model.active_session->id);
    const auto* update = std::get_if<command::PlayersUpdated>(&to_game.command);
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->players.size(), 2u);
    EXPECT_EQ(update->players[0].name, "Anna");
    EXPECT_EQ(model.active_sent_players[0].name, "Anna");

    Effects again{effect::StateChanged{}};
    run_after_step(model, again);
    // The first run stored Anna as sent, so the second finds no difference and leaves only the
    // StateChanged.
    EXPECT_EQ(again.size(), 1u);
}

TEST(ReducerFrame, PlayerWhoLeftKeepsTheRecordLastSent) {
    PartyModel model = running_party();
    model.players.erase(model.players.begin() + 1);  // Bob leaves
    model.players[0].name = "Anna";
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    ASSERT_EQ(effects.size(), 2u);
    const auto& update = std::get<command::PlayersUpdated>(as<effect::ToGame>(effects[1]).command);
    // The list still has the two players the game was given. Anna's record is taken from the live
    // party, while Bob's can only come from the sent copy, since he is no longer in the model.
    ASSERT_EQ(update.players.size(), 2u);
    EXPECT_EQ(update.players[0].name, "Anna");
    EXPECT_EQ(update.players[1].name, "Bob");
}

TEST(ReducerFrame, ProfileChangeAloneSendsPlayersUpdated) {
    PartyModel model = running_party();
    // Players and seats stay as they were, so the profiles need a sent copy of their own for this
    // change to be noticed.
    model.profiles[id(2)] = "bob-profile";
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<command::PlayersUpdated>(as<effect::ToGame>(effects[1]).command));
    EXPECT_EQ(model.active_sent_profiles.at(id(2)), "bob-profile");

    // Taking the profile off is a change too; after that nothing more is due.
    model.profiles.erase(id(2));
    Effects removed{effect::StateChanged{}};
    run_after_step(model, removed);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_TRUE(model.active_sent_profiles.empty());
    Effects again{effect::StateChanged{}};
    run_after_step(model, again);
    EXPECT_EQ(again.size(), 1u);
}

TEST(ReducerFrame, CleansPresenceAndParticipationOnStateChanged) {
    PartyModel model = running_party();
    model.presence[id(1)] = PresenceEntry{};
    model.presence[id(9)] = PresenceEntry{};
    model.participation[id(99)] = true;
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    // Player 1 is in the party and keeps the entry; 9 is not and loses it. Participation 99 goes
    // because neither the active nor a warm session has that id.
    EXPECT_EQ(model.presence.size(), 1u);
    EXPECT_TRUE(model.presence.contains(id(1)));
    EXPECT_TRUE(model.participation.empty());
    EXPECT_EQ(effects.size(), 1u);  // no live session declared participation
}

TEST(ReducerFrame, EffectOrderOfTheAfterStep) {
    PartyModel model = running_party();
    model.lobby_game = "lobby";
    model.lobby_focus_sent = true;  // the lobby thinks it has the screen
    model.warm_session = session("race", 2, SessionPhase::preparing);
    // The warm copies are taken before Bob is renamed and Cai sits down. Copied later, they would
    // already contain both changes and no update would be due for race.
    model.warm_sent_seats = model.seats;
    model.warm_sent_players = model.players;
    // Both sessions declare participation, which is what makes them receive PartyUpdated at all.
    // The value says whether the game allows instant join: false for quiz, true for race.
    model.participation[model.active_session->id] = false;
    model.participation[model.warm_session->id] = true;
    model.players[1].name = "Bobby";
    // Cai sits down after the games were prepared.
    model.players.push_back(player(3, "Cai"));
    model.seats[2].occupant = local(3);

    // The Reject in front shows that the step looks for StateChanged anywhere in the list, and
    // keeps the earlier effects and their order.
    Effects effects{effect::Reject{"first"}, effect::StateChanged{}};
    run_after_step(model, effects);
    ASSERT_EQ(effects.size(), 6u);
    EXPECT_EQ(as<effect::Reject>(effects[0]).reason, "first");
    EXPECT_TRUE(std::holds_alternative<effect::StateChanged>(effects[1]));

    const auto& players_update = as<effect::ToGame>(effects[2]);
    EXPECT_EQ(players_update.game, "quiz");
    const auto& sent = std::get<command::PlayersUpdated>(players_update.command).players;
    ASSERT_EQ(sent.size(), 2u);  // the active game was prepared with two players
    EXPECT_EQ(sent[1].name, "Bobby");

    const auto& active_update = as<effect::ToGame>(effects[3]);
    EXPECT_EQ(active_update.game, "quiz");
    const auto& active_party = std::get<command::PartyUpdated>(active_update.command);
    // Without instant join the game keeps the seats it was prepared with.
    EXPECT_TRUE(std::holds_alternative<protocol::SeatEmpty>(active_party.seats[2].occupant));
    // Seats and players differ on purpose: Cai is listed among the three players although seat 2
    // still looks empty to this game.
    EXPECT_EQ(active_party.players.size(), 3u);

    const auto& warm_update = as<effect::ToGame>(effects[4]);
    EXPECT_EQ(warm_update.game, "race");
    const auto& warm_party = std::get<command::PartyUpdated>(warm_update.command);
    // With instant join it sees the seats as they are now.
    EXPECT_EQ(warm_party.seats[2].occupant, local(3));

    const auto& focus = as<effect::LobbyFocus>(effects[5]);
    EXPECT_EQ(focus.game, "lobby");
    EXPECT_FALSE(focus.active);
    // The flag records what the lobby was told last, so the next run does not send the same focus
    // again.
    EXPECT_FALSE(model.lobby_focus_sent);
}

TEST(ReducerFrame, InstantJoinTakesThePartyAsSentToTheActiveGame) {
    PartyModel model = running_party();
    model.participation[model.active_session->id] = true;
    model.players.push_back(player(3, "Cai"));
    model.seats[2].occupant = local(3);
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    // PlayersUpdated first (the two sent players are unchanged: none), then the party update.
    ASSERT_EQ(effects.size(), 2u);
    const auto& update = std::get<command::PartyUpdated>(as<effect::ToGame>(effects[1]).command);
    EXPECT_EQ(update.seats[2].occupant, local(3));
    // The party update also renews the sent copies. From now on Cai counts as one of the game's
    // players, so a later rename would be compared against three records.
    EXPECT_EQ(model.active_sent_players.size(), 3u);
    EXPECT_EQ(model.active_sent_seats[2].occupant, local(3));
}

TEST(ReducerFrame, LobbyFocusFollowsTheScreen) {
    struct Case {
        const char* name;
        bool active;
        bool overlay;
        bool sent_before;
        std::optional<bool> expected;  // none: no LobbyFocus
    };
    // The lobby should have the focus when no session is active or the overlay is open. An effect
    // is expected only where that differs from sent_before: a running game with no overlay gives
    // false, which is sent if the lobby last heard true.
    const Case cases[] = {
        {"nothing runs, lobby knows", false, false, true, std::nullopt},
        {"nothing runs, lobby thinks it is hidden", false, false, false, true},
        {"game runs", true, false, true, false},
        {"game runs, lobby knows", true, false, false, std::nullopt},
        {"overlay opened over a game", true, true, false, true},
        {"overlay open, lobby knows", true, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        model.lobby_game = "lobby";
        if (c.active) model.active_session = session("quiz", 1);
        model.overlay_open = c.overlay;
        model.lobby_focus_sent = c.sent_before;
        // No StateChanged is passed in, so every focus effect here shows that this part does not
        // depend on one.
        Effects effects;
        run_after_step(model, effects);
        if (!c.expected) {
            EXPECT_TRUE(effects.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(effects.size(), 1u) << c.name;
        EXPECT_EQ(as<effect::LobbyFocus>(effects[0]), (effect::LobbyFocus{"lobby", *c.expected})) << c.name;
        EXPECT_EQ(model.lobby_focus_sent, *c.expected) << c.name;
    }
}

TEST(ReducerFrame, NoLobbyNoFocus) {
    PartyModel model = party();
    // A game is active but lobby_game is not set, so there is nobody to tell about the focus.
    model.active_session = session("quiz", 1);
    Effects effects{effect::StateChanged{}};
    run_after_step(model, effects);
    EXPECT_EQ(effects.size(), 1u);
}

TEST(ReducerFrame, AfterStepRunsAfterARejectedEvent) {
    PartyModel model = running_party();
    model.lobby_game = "lobby";
    model.lobby_focus_sent = true;
    // A ready for a session the party does not hold is always refused.
    Effects effects = apply_party_event(model, event::SessionReady{id(123)});
    // The refusal comes first and the focus after it. The focus was due before the event arrived,
    // and a refused event does not hold it back.
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<effect::Reject>(effects[0]));
    EXPECT_EQ(as<effect::LobbyFocus>(effects[1]), (effect::LobbyFocus{"lobby", false}));
}

TEST(ReducerFrame, EventNamesFollowTheVariantOrder) {
    // The samples are spread over the variant, so a name left out or swapped between them would
    // shift a later one and show up here.
    EXPECT_EQ(event_name(PartyEvent{event::Participation{}}), "Participation");
    EXPECT_EQ(event_name(PartyEvent{event::PresenceTick{}}), "PresenceTick");
    EXPECT_EQ(event_name(PartyEvent{event::SetCouchPosition{}}), "SetCouchPosition");
    EXPECT_EQ(event_name(PartyEvent{event::RemovePlaylistEntry{}}), "RemovePlaylistEntry");
    EXPECT_EQ(event_name(PartyEvent{event::Vote{}}), "Vote");
    EXPECT_EQ(event_name(PartyEvent{event::NowPlaying{}}), "NowPlaying");
    EXPECT_EQ(event_name(PartyEvent{event::ControlSettings{}}), "ControlSettings");
    EXPECT_EQ(event_name(PartyEvent{event::LobbySpeaksApi{}}), "LobbySpeaksApi");
    // These counts are checked when compiling. Adding or removing an alternative stops the build
    // here, a reminder to bring the event names into line as well.
    static_assert(std::variant_size_v<PartyEvent> == 47);
    static_assert(std::variant_size_v<Effect> == 14);
    static_assert(std::variant_size_v<SessionCommand> == 7);
}

}  // namespace
}  // namespace velvary::core
