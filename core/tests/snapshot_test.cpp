/*
 * Checks how build_party_snapshot turns a PartyModel into the PartySnapshot, by comparing the
 * fields of the result. One test starts from an untouched party, one from small_party with
 * settings added, and the last varies which game comes next. small_party builds a new model on
 * every call, so a test can change its copy without touching another's.
 */
#include "support.hpp"

#include "velvary/core/snapshot.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

// game() fills in only the id and title; the launch spec is added on top of that.
GameMeta launchable(std::string id, std::string title) {
    GameMeta meta = game(std::move(id), std::move(title));
    meta.launch = protocol::LaunchSpec{"/bin/true", {}, std::nullopt, {}};
    return meta;
}

TEST(PartySnapshotBuilder, EmptyParty) {
    PartyModel model = party();
    protocol::PartySnapshot s = build_party_snapshot(model);
    EXPECT_TRUE(s.players.empty());
    EXPECT_TRUE(s.presence.empty());
    EXPECT_TRUE(s.phones.empty());
    EXPECT_TRUE(s.history.empty());
    EXPECT_TRUE(s.library.empty());
    EXPECT_TRUE(s.settings.empty());
    EXPECT_TRUE(s.connected_games.empty());
    EXPECT_EQ(s.seats, model.seats);
    EXPECT_EQ(s.seats.size(), 4u);
    EXPECT_FALSE(s.active_session);
    EXPECT_FALSE(s.warm_session);
    EXPECT_FALSE(s.warming);
    EXPECT_FALSE(s.next_game_index);
    EXPECT_FALSE(s.now_playing);
    EXPECT_EQ(s.playlist, PlaylistSnapshot{});
    EXPECT_EQ(s.vote, protocol::VoteSnapshot{});
}

// Ann and Bob (Bob's id sorts first), a quiz on screen, a race next.
PartyModel small_party() {
    PartyModel model = party();
    // Ann is listed first but has the higher id, so results in player order (3, 1) and in id order
    // (1, 3) can be told apart.
    model.players = {player(3, "Ann"), player(1, "Bob")};
    model.seats[0].occupant = local(3);
    model.seats[1].occupant = local(1);
    model.seats[1].controller = "ordinal:0";
    model.presence[id(1)] = PresenceEntry{std::chrono::seconds(70), PresenceState::warning};
    // Id 8 is not among the players. SmallParty expects an entry for id 1 alone, and likewise
    // expects id 9 to drop out of the phones.
    model.presence[id(8)] = PresenceEntry{};
    model.phones = {id(1), id(9)};
    model.library = {launchable("quiz", "Quiz Night"), launchable("race", "Race Day")};
    model.connected_games = {"race", "quiz", "lobby"};
    model.playlist = {{"quiz", "Quiz Night"}, {"race", "Race Day"}};
    model.current = 0;
    // Entry 0 is on screen with one entry queued after it, so the next index is 1, the last of the
    // two.
    model.queued = 1;
    model.history = {"race", "quiz"};
    LiveSession active = session("quiz", 1);
    active.rounds_reported = 2;
    active.active_ms = 9000;
    // The model takes a copy, so the counters have to be set before this line.
    model.active_session = active;
    model.overlay_open = true;
    model.vote.open = true;
    model.vote.positions = {{id(3), VoteOption::skip}, {id(1), VoteOption::replay}};
    model.now_playing = protocol::NowPlaying{"Song", "Band", true, "player"};
    InstallStatus install;
    install.game = "new";
    install.title = "New";
    install.state = InstallState::downloading;
    model.installs = {install};
    return model;
}

SettingSpec player_spec(std::string key, std::int64_t fallback) {
    SettingSpec spec;
    spec.key = std::move(key);
    // Read from the field, because the parameter has already been moved from.
    spec.label = spec.key;
    spec.kind = protocol::SettingNumber{fallback, 0, 100};
    spec.scope = protocol::SettingScope::player;
    return spec;
}

TEST(PartySnapshotBuilder, SmallParty) {
    PartyModel model = small_party();
    GameSettings race, quiz;
    race.game = "race";
    race.revision = 4;
    race.specs = {player_spec("laps", 3)};
    // No spec declares "track", yet the snapshot must carry the value over unchanged.
    race.values = {{"track", std::string("hills")}};
    quiz.game = "quiz";
    quiz.specs = {player_spec("zoom", 5)};
    model.settings = {race, quiz};  // declared race first
    // Values are filed under player, then game, then setting key. Ann alone has a stored zoom, so
    // she resolves to 7 while Bob gets the spec's fallback of 5.
    model.player_settings["party:" + id(3).to_string()]["quiz"] = {{"zoom", std::int64_t{7}}};

    protocol::PartySnapshot s = build_party_snapshot(model);
    EXPECT_EQ(s.players, model.players);
    EXPECT_EQ(s.seats, model.seats);
    EXPECT_EQ(s.presence, (std::vector<PlayerPresence>{{id(1), PresenceState::warning}}));
    EXPECT_EQ(s.phones, (std::vector<PlayerId>{id(1)}));
    // The names come out sorted, and "lobby" stays although the library has no such game.
    EXPECT_EQ(s.connected_games, (std::vector<std::string>{"lobby", "quiz", "race"}));
    EXPECT_EQ(s.history, model.history);
    EXPECT_EQ(s.library, model.library);
    EXPECT_EQ(s.installs, model.installs);
    EXPECT_EQ(s.playlist, (PlaylistSnapshot{model.playlist, 0, 1}));
    EXPECT_TRUE(s.overlay_open);
    EXPECT_EQ(s.now_playing, model.now_playing);

    // ASSERT ends the test here if there is no session, before the lines below dereference it.
    ASSERT_TRUE(s.active_session);
    EXPECT_EQ(s.active_session->game, "quiz");
    EXPECT_EQ(s.active_session->diagnostics.rounds_reported, 2u);
    EXPECT_EQ(s.active_session->diagnostics.active_ms, 9000u);
    EXPECT_FALSE(s.warm_session);
    EXPECT_EQ(s.next_game_index, 1u);
    // The race is next, differs from the quiz on screen and has no warm session yet, so it is
    // shown as warming.
    EXPECT_EQ(s.warming, (PlaylistEntry{"race", "Race Day"}));

    // The two votes differ, so the decision stays empty and both positions are listed by id.
    EXPECT_EQ(s.vote, (protocol::VoteSnapshot{true, {{id(1), VoteOption::replay}, {id(3), VoteOption::skip}},
                                              std::nullopt}));

    // The indexing below needs both records, so a wrong count stops the test. Quiz is expected
    // first although the model holds race first.
    ASSERT_EQ(s.settings.size(), 2u);
    EXPECT_EQ(s.settings[0].game, "quiz");
    EXPECT_EQ(s.settings[1].game, "race");
    EXPECT_EQ(s.settings[1].revision, 4u);
    EXPECT_EQ(s.settings[1].values, race.values);
    // Every player gets the game's resolved values, ordered by id.
    EXPECT_EQ(s.settings[0].players, (std::map<PlayerId, SettingValues>{{id(1), {{"zoom", std::int64_t{5}}}},
                                                                         {id(3), {{"zoom", std::int64_t{7}}}}}));
    EXPECT_EQ(s.settings[1].players.size(), 2u);
    // The model's own records keep no players.
    EXPECT_TRUE(model.settings[0].players.empty());

    // Neither small_party nor this test fills anything for these fields, so they must stay empty.
    EXPECT_TRUE(s.game_issues.empty());
    EXPECT_TRUE(s.companions.empty());
    EXPECT_TRUE(s.commands.empty());
    EXPECT_TRUE(s.actions.empty());
    EXPECT_TRUE(s.lobbies.empty());
    EXPECT_TRUE(s.activity.empty());
    EXPECT_FALSE(s.onboarding_error);
    EXPECT_FALSE(s.update_ready);

    // Building again from the same model must give an equal snapshot.
    EXPECT_EQ(build_party_snapshot(model), s);
}

TEST(PartySnapshotBuilder, NextGameAndWarming) {
    {
        // A warm session: its playlist index, and no warming entry.
        PartyModel model = small_party();
        LiveSession warm = session("race", 2, SessionPhase::preparing);
        // Matches the index expected below; the session is for "race", which is entry 1 of the
        // playlist.
        warm.playlist_index = 1;
        warm.progress = 30;
        model.warm_session = warm;
        protocol::PartySnapshot s = build_party_snapshot(model);
        EXPECT_EQ(s.next_game_index, 1u);
        EXPECT_FALSE(s.warming);
        ASSERT_TRUE(s.warm_session);
        EXPECT_EQ(s.warm_session->progress, 30);
    }
    {
        // The next game is the game on screen: the index shows, warming does not.
        PartyModel model = small_party();
        // Both entries carry the same game id, so only the index tells the next one from the
        // current one.
        model.playlist = {{"quiz", "Quiz Night"}, {"quiz", "Quiz Night"}};
        protocol::PartySnapshot s = build_party_snapshot(model);
        EXPECT_EQ(s.next_game_index, 1u);
        EXPECT_FALSE(s.warming);
    }
    {
        // Nothing on screen: the first entry is warming.
        PartyModel model = small_party();
        model.active_session.reset();
        // Without a current entry the next one is the front of the playlist, index 0, where a
        // current of 0 gave 1.
        model.current.reset();
        protocol::PartySnapshot s = build_party_snapshot(model);
        EXPECT_EQ(s.next_game_index, 0u);
        EXPECT_EQ(s.warming, (PlaylistEntry{"quiz", "Quiz Night"}));
    }
}

}  // namespace
}  // namespace velvary::core
