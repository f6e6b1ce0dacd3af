/*
 * Checks the small pure helpers that relate players, presence, profiles, sessions and playlists to
 * one another. Most tests build short literal collections, call a helper and compare the whole
 * result, so order and missing entries count as much as values. Several helpers change their
 * argument in place, and those tests go on using the same object, which makes the order of the
 * steps matter.
 */
#include "support.hpp"

#include "velvary/core/helpers.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

// Order comes from the player list, here 2 then 1, not from the map's key order. Player 3 has no
// entry and id 9 has no player, so neither appears.
TEST(Helpers, PresenceListFollowsPlayersAndSkipsDeparted) {
    std::vector<Player> players = {player(2, "Bob"), player(1, "Ann"), player(3, "Cai")};
    std::map<PlayerId, PresenceEntry> presence = {{id(1), {{}, PresenceState::warning}},
                                                  {id(2), {{}, PresenceState::active}},
                                                  {id(9), {{}, PresenceState::sleeping}}};
    EXPECT_EQ(presence_list(players, presence),
              (std::vector<PlayerPresence>{{id(2), PresenceState::active}, {id(1), PresenceState::warning}}));
}

TEST(Helpers, CouchPlacesUnchanged) {
    std::vector<Player> players = {player(1, "Ann"), player(2, "Bob")};
    players[0].couch = 1;
    auto earlier = couch_places(players);
    EXPECT_TRUE(couch_places_unchanged(players, earlier));
    players[1].couch = 0;
    EXPECT_FALSE(couch_places_unchanged(players, earlier));
    players[1].couch.reset();
    // With Bob's place cleared again, the longer player list alone must count as a change. The two
    // pops then leave Ann only, and the shorter list counts too.
    players.push_back(player(3, "Cai"));
    EXPECT_FALSE(couch_places_unchanged(players, earlier));
    players.pop_back();
    players.pop_back();
    EXPECT_FALSE(couch_places_unchanged(players, earlier));
}

TEST(Helpers, RefreshPlayersAndProfiles) {
    std::vector<Player> sent = {player(1, "Ann"), player(2, "Bob")};
    std::vector<Player> party = {player(3, "Cai"), player(1, "Anna")};
    // The result keeps the order and length of the sent list: Ann takes her new name from the
    // party, Bob stays as sent though he has left, and Cai is not added.
    auto fresh = refresh_players(sent, party);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].name, "Anna");
    EXPECT_EQ(fresh[1].name, "Bob");
    EXPECT_FALSE(players_equal(fresh, sent));
    EXPECT_TRUE(players_equal(sent, sent));
    EXPECT_FALSE(players_equal(sent, {sent[0]}));

    std::map<PlayerId, std::string> profiles = {{id(1), "p1"}, {id(3), "p3"}};
    EXPECT_EQ(profiles_of_players(sent, profiles), (std::map<PlayerId, std::string>{{id(1), "p1"}}));
}

TEST(Helpers, ReleaseAndRetainProfiles) {
    std::map<PlayerId, std::string> profiles = {{id(1), "same"}, {id(2), "same"}, {id(3), "same"}, {id(4), "other"}};
    // The named player keeps the profile and every other holder loses it, so ids 2 and 3 go while
    // id 1 stays.
    release_profile(profiles, id(1), "same");
    EXPECT_EQ(profiles, (std::map<PlayerId, std::string>{{id(1), "same"}, {id(4), "other"}}));
    release_profile(profiles, id(1), "nobody");
    EXPECT_EQ(profiles.size(), 2u);

    retain_entries_of_players(profiles, {player(4, "D"), player(5, "E")});
    EXPECT_EQ(profiles, (std::map<PlayerId, std::string>{{id(4), "other"}}));
    retain_entries_of_players(profiles, {});
    EXPECT_TRUE(profiles.empty());

    std::map<PlayerId, std::string> more = {{id(1), "a"}, {id(2), "b"}, {id(3), "a"}};
    auto ids = players_with_profiles(more, {"a"});
    // Sorted first, so that the check does not depend on the order in which the ids are returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<PlayerId>{id(1), id(3)}));
}

TEST(Helpers, LiveSessionsAndParticipation) {
    std::optional<LiveSession> active = session("quiz", 1), warm = session("race", 2, SessionPhase::preparing);
    EXPECT_TRUE(is_live_session(active, warm, "quiz", active->id));
    EXPECT_TRUE(is_live_session(active, warm, "race", warm->id));
    // Game and id must belong to the same session; a live game paired with the other session's id
    // is refused.
    EXPECT_FALSE(is_live_session(active, warm, "race", active->id));
    EXPECT_FALSE(is_live_session(std::nullopt, std::nullopt, "quiz", active->id));

    std::map<SessionId, bool> participation = {{active->id, true}, {warm->id, false}, {id(50), true}};
    keep_current_participations(participation, live_session_ids(std::nullopt, warm));
    EXPECT_EQ(participation, (std::map<SessionId, bool>{{warm->id, false}}));
    keep_current_participations(participation, {});
    EXPECT_TRUE(participation.empty());
}

TEST(Helpers, PlaylistHelpers) {
    std::vector<PlaylistEntry> entries = {{"a", "A"}, {"b", "B"}, {"a", "A"}, {"c", "C"}};
    EXPECT_EQ(playlist_position(entries, "a"), 0u);
    EXPECT_EQ(playlist_position(entries, "c"), 3u);
    // The lookup compares the id, not the title, and returns the first match when a game is listed
    // twice.
    EXPECT_EQ(playlist_position(entries, "A"), std::nullopt);

    // The mask covers positions 1 to 4, and the queued range 2 to 4 excludes its end, so only
    // positions 2 and 3 are true.
    EXPECT_EQ(queued_mask(1, 5, 2, 4), (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(queued_mask(3, 3, 0, 9).empty());

    // Removal starts at position 1, so the "a" at 0 survives and the one at 2 goes. Each remaining
    // item carries its old position, hence 0, 1, 3.
    auto without = entries_without_game_from(entries, 1, "a");
    EXPECT_EQ(without, (std::vector<PlanItem>{{0, {"a", "A"}}, {1, {"b", "B"}}, {3, {"c", "C"}}}));
    without.push_back({std::nullopt, {"d", "D"}});
    EXPECT_EQ(strip_entry_origins(without),
              (std::vector<PlaylistEntry>{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}));

    PartyModel model = party();
    model.playlist = entries;
    model.current = 2;
    model.queued = 1;
    // Emptying the list must also clear the current position and the queue count, which would
    // otherwise point at entries that are gone.
    EXPECT_EQ(replace_playlist_entries(model, {}), 0u);
    EXPECT_TRUE(model.playlist.empty());
    EXPECT_FALSE(model.current);
    EXPECT_EQ(model.queued, 0u);
}

TEST(Helpers, SettingKeysInDeclarationOrder) {
    std::vector<SettingSpec> specs(3);
    specs[0].key = "z";
    specs[1].key = "a";
    specs[2].key = "m";
    EXPECT_EQ(setting_keys(specs), (std::vector<std::string>{"z", "a", "m"}));
}

}  // namespace
}  // namespace velvary::core
