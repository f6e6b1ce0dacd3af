/*
 * Checks how a party is packed into a PartyCarry and unpacked into a fresh default party, which is
 * how it survives from one run to the next. Small tests cover one rule of building or restoring
 * each, such as which playlist entries go along and whether stored or carried values win. The
 * round trip then takes the richer party from evening() through the resume text and compares it
 * field by field. It goes on to send events to the restored party, because equal fields alone
 * would not show that revisions and pending changes still work.
 */
#include "settings_support.hpp"

#include "velvary/core/party_carry.hpp"
#include "velvary/core/player_data.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SettingsAction;
using Scope = protocol::SettingScope;

// The title is derived from the id, so comparing entries also notices a title that got lost or
// swapped.
PlaylistEntry entry(std::string game) { return PlaylistEntry{game, "The " + game}; }

std::vector<PlaylistEntry> entries(std::initializer_list<const char*> games) {
    std::vector<PlaylistEntry> out;
    for (const char* g : games) out.push_back(entry(g));
    return out;
}

// Bad text fails the test but still returns an empty value, since the fatal ASSERT macros cannot
// be used in a function that returns something.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value{};
}

// The current entry counts as done, so with index i the carry starts at i + 1, and with nothing
// playing the whole list goes. At the last index the list is empty while queued is still 1;
// building passes that number on unchanged and restoring bounds it.
TEST(BuildPartyCarry, CarriesTheEntriesStillToCome) {
    struct Case {
        std::optional<std::size_t> current;
        std::vector<PlaylistEntry> carried;
    };
    const std::vector<Case> cases = {
        {std::nullopt, entries({"quiz", "race", "golf"})},
        {0, entries({"race", "golf"})},
        {1, entries({"golf"})},
        {2, {}},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        model.playlist = entries({"quiz", "race", "golf"});
        model.current = c.current;
        model.queued = 1;
        PartyCarry carry = build_party_carry(model);
        // 99 only marks "nothing playing" in the failure message.
        EXPECT_EQ(carry.playlist, c.carried) << (c.current ? *c.current : 99);
        EXPECT_EQ(carry.queued, 1u);
        EXPECT_TRUE(carry.activity.empty());
    }
}

// Restoring mends a carry that does not fit together: seats with gaps in their numbers, an
// occupant who is not among the carried players, and couch places with holes.
TEST(RestorePartyCarry, SeatsAndCouch) {
    PartyModel model = default_party(seeded_id_source(3));
    PartyCarry carry;
    Player ann = player(1, "Ann");
    ann.couch = 5;
    Player bo = player(2, "Bo");
    Player cai = player(3, "Cai");
    cai.couch = 2;
    carry.players = {ann, bo, cai};
    // Bo's remote seat is kept; player 9 is not carried, so that seat empties
    // but keeps its controller.
    carry.seats = {seat(2, local(9), "ordinal:4"), seat(0, remote(2)), seat(5, ai(), "ordinal:1")};

    Effects effects = restore_party_carry(model, carry);
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), Effect{effect::StateChanged{}});
    EXPECT_EQ(model.seats, (std::vector<Seat>{seat(0, protocol::SeatEmpty{}, "ordinal:4"), seat(1, remote(2)),
                                              seat(2, ai(), "ordinal:1")}));
    // Couch order kept (Cai 2, Ann 5, Bo without a place last), renumbered from 0.
    ASSERT_EQ(model.players.size(), 3u);
    // The players stay in carried order and only their couch places change, so the indices here
    // are still Ann, Bo and Cai.
    EXPECT_EQ(model.players[0].couch, 1);
    EXPECT_EQ(model.players[1].couch, 2);
    EXPECT_EQ(model.players[2].couch, 0);

    // Without carried players every occupied seat empties.
    PartyModel alone = default_party(seeded_id_source(3));
    PartyCarry nobody;
    // Only the occupant is cleared: the second seat keeps "ordinal:0" and the first stays without
    // a controller.
    nobody.seats = {seat(0, local(1)), seat(1, remote(2), "ordinal:0")};
    restore_party_carry(alone, nobody);
    EXPECT_EQ(alone.seats,
              (std::vector<Seat>{seat(0, protocol::SeatEmpty{}), seat(1, protocol::SeatEmpty{}, "ordinal:0")}));
}

// An empty seat list means that nothing was carried, not that the party has no seats, so the four
// empty default seats remain.
TEST(RestorePartyCarry, NoCarriedSeatsKeepsTheDefaultOnes) {
    PartyModel model = default_party(seeded_id_source(3));
    PartyCarry carry;
    carry.players = {player(1, "Ann")};
    restore_party_carry(model, carry);
    EXPECT_EQ(model.seats, (std::vector<Seat>{seat(0), seat(1), seat(2), seat(3)}));
}

// The restored queued is the smaller of the carried number and the playlist length: 7 of 3 gives
// 3, and 2 of 0 gives 0.
TEST(RestorePartyCarry, PlaylistQueuedIsBoundedAndCurrentCleared) {
    struct Case {
        std::uint64_t queued;
        std::size_t entries;
        std::uint64_t restored;
    };
    for (const Case& c : std::vector<Case>{{7, 3, 3}, {1, 3, 1}, {3, 3, 3}, {2, 0, 0}}) {
        PartyModel model = default_party(seeded_id_source(3));
        // Old state that must be gone afterwards: the playlist is replaced, even by an empty one,
        // and an index into the old list would point at the wrong entry.
        model.playlist = entries({"old"});
        model.current = 0;
        PartyCarry carry;
        std::vector<PlaylistEntry> all = entries({"quiz", "race", "golf"});
        carry.playlist.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.entries));
        carry.queued = c.queued;
        carry.history = {"golf", "quiz"};
        restore_party_carry(model, carry);
        EXPECT_EQ(model.playlist, carry.playlist);
        EXPECT_EQ(model.current, std::nullopt);
        EXPECT_EQ(model.queued, c.restored) << c.queued << " of " << c.entries;
        EXPECT_EQ(model.history, carry.history);
    }
}

// The choice is made per owner, not per game. The store knows "ann", so her carried "race" entries
// are dropped too, although the store has none for that game. "bo" and the guest owner are unknown
// to the store and come from the carry.
TEST(RestorePartyCarry, StoreEntriesWinWholeOverCarriedOnes) {
    PartyModel model = default_party(seeded_id_source(3));
    // The store has to be loaded before the restore, as the carried entries give way only to what
    // the model already holds.
    load_player_settings(model, {{"ann", {{"quiz", {{"handicap", num(1)}}}}}});
    load_saved_player_data(model, {{"ann", {{"quiz", SavedPlayerData{json::Value{5}, 5}}}}});

    PartyCarry carry;
    carry.players = {player(1, "Ann")};
    carry.player_settings = {{"ann", {{"quiz", {{"handicap", num(2)}}}, {"race", {{"x", true}}}}},
                             {"bo", {{"quiz", {{"handicap", num(3)}}}}},
                             {"party:" + id(1).to_string(), {{"quiz", {{"handicap", num(0)}}}}}};
    carry.player_data = {{"ann", {{"quiz", SavedPlayerData{json::Value{6}, 6}}, {"race", SavedPlayerData{{}, 1}}}},
                         {"bo", {{"quiz", SavedPlayerData{json::Value{7}, 2}}}}};
    restore_party_carry(model, carry);

    EXPECT_EQ(model.player_settings,
              (PlayerSettingsStore{{"ann", {{"quiz", {{"handicap", num(1)}}}}},
                                   {"bo", {{"quiz", {{"handicap", num(3)}}}}},
                                   {"party:" + id(1).to_string(), {{"quiz", {{"handicap", num(0)}}}}}}));
    EXPECT_EQ(model.player_data, (PlayerDataStore{{"ann", {{"quiz", SavedPlayerData{json::Value{5}, 5}}}},
                                                  {"bo", {{"quiz", SavedPlayerData{json::Value{7}, 2}}}}}));
}

// The model's old profile for player 5 goes, and the one for player 2 is left out because that
// player is not carried. Preferred colours are not filtered this way; player 2 keeps one.
TEST(RestorePartyCarry, ProfilesOnlyForCarriedPlayers) {
    PartyModel model = default_party(seeded_id_source(3));
    model.profiles[id(5)] = "old";
    PartyCarry carry;
    carry.players = {player(1, "Ann")};
    carry.profiles = {{id(1), "ann"}, {id(2), "bo"}};
    carry.preferred_colors = {{id(1), "#e36c76"}, {id(2), "#3c6ef2"}};
    restore_party_carry(model, carry);
    EXPECT_EQ(model.profiles, (std::map<PlayerId, std::string>{{id(1), "ann"}}));
    EXPECT_EQ(model.preferred_colors, carry.preferred_colors);
}

// An evening's party, built through the reducer where it can be.
PartyModel evening() {
    // Players, profiles, connection and session are set directly and come first, since the events
    // below name them and would otherwise be rejected.
    PartyModel model = default_party(seeded_id_source(11));
    Player ann = player(1, "Ann");
    ann.color = "#e36c76";
    ann.skin_color = "#8d5524";
    ann.avatar = R"({"v":1,"w":2,"h":2,"px":"ab"})";
    ann.library = {"quiz", "golf"};
    ann.couch = 1;
    // The quotes and the two-byte character make the resume text escape and restore something
    // other than plain ASCII.
    Player bo = player(2, "Bo \"the\" \xc3\xa9");
    bo.couch = 0;
    Player cai = player(3, "Cai");
    cai.couch = 2;
    model.players = {ann, bo, cai};
    model.seats = {seat(0, local(1), "ordinal:0"), seat(1, remote(2)), seat(2, ai(), "ordinal:7"), seat(3)};
    model.profiles = {{id(1), "ann"}, {id(3), "cai"}};
    model.preferred_colors = {{id(1), "#e36c76"}, {id(2), "#3c6ef2"}};
    model.connected_games = {"quiz"};
    model.active_session = session("quiz", 1);
    model.playlist = entries({"quiz", "race", "golf", "quiz"});
    model.current = 0;
    model.queued = 2;
    model.history = {"golf", "quiz"};

    // A rejected event would leave the party poorer than intended and the round trip would still
    // pass, so a reject fails right here.
    auto apply = [&](PartyEvent e) {
        Effects effects = apply_party_event(model, std::move(e));
        for (const Effect& effect : effects) EXPECT_FALSE(std::holds_alternative<effect::Reject>(effect)) << describe(effect);
    };
    apply(declare("quiz", {setting("limit", number(5, 1, 10)),
                           setting("mode", choice("easy", {"easy", "hard", "\xc3\xa9pique"})),
                           setting("handicap", number(0, -3, 3), Scope::player), setting("sound", toggle(true))}));
    apply(declare("race", {setting("laps", number(3, 1, 9))}));
    apply(event::SetSetting{"quiz", "mode", text("\xc3\xa9pique")});
    // The 1 is the revision the sender saw: the declaration starts at 0 and the SetSetting above
    // raised it to 1. This change makes it 2 and stays open for undo.
    apply(event::ControlSettings{"quiz", model.active_session->id, 1, id(1), SettingsAction::set,
                                 {{"limit", num(9)}}});
    apply(event::SetPlayerSetting{"quiz", id(1), "handicap", num(-2)});
    apply(event::SetPlayerSetting{"quiz", id(2), "handicap", num(3)});
    apply(event::SavePlayerData{"quiz", id(1), parse(R"({"best":-12,"ratio":2.5,"tags":["a","\u00e9"],"x":null})"),
                                std::nullopt});
    // Names revision 1 from the save before and so leaves Ann's data at revision 2, which the
    // round trip continues from.
    apply(event::SavePlayerData{"quiz", id(1), parse(R"({"best":-13})"), 1});
    apply(event::SavePlayerData{"quiz", id(2), parse(R"("guest \"save\"")"), std::nullopt});
    // No player holds "dee", and the events reach an owner only through a player, so this is
    // written directly. Entries of absent owners must survive the trip as well.
    model.player_data["dee"]["golf"] = SavedPlayerData{parse("[1,[2,{}]]"), 40};
    model.player_settings["dee"]["golf"] = {{"hole", num(4)}};
    return model;
}

TEST(PartyCarryRoundTrip, TheSamePartyComesBackThroughTheResumeText) {
    const PartyModel before = evening();
    // Makes sure that there is a pending change to carry; without one the undo and keep checks
    // below would test nothing.
    ASSERT_EQ(find_settings(before, "quiz")->revision, 2u);
    ASSERT_TRUE(find_settings(before, "quiz")->can_undo);

    protocol::Resume resume;
    resume.party = build_party_carry(before);
    std::string text = protocol::write_resume_text(resume);
    auto read = protocol::read_resume_text(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->party, resume.party);

    PartyModel after = default_party(seeded_id_source(12));
    Effects effects = restore_party_carry(after, std::move(read->party));
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), Effect{effect::StateChanged{}});

    EXPECT_EQ(after.players, before.players);
    EXPECT_EQ(after.seats, before.seats);
    EXPECT_EQ(after.profiles, before.profiles);
    EXPECT_EQ(after.preferred_colors, before.preferred_colors);
    EXPECT_EQ(after.settings, before.settings);
    EXPECT_EQ(after.player_settings, before.player_settings);
    EXPECT_EQ(after.player_data, before.player_data);
    EXPECT_EQ(after.history, before.history);
    // The game that was playing is over; the rest of the playlist comes back.
    EXPECT_EQ(after.playlist, entries({"race", "golf", "quiz"}));
    EXPECT_EQ(after.current, std::nullopt);
    EXPECT_EQ(after.queued, 2u);
    EXPECT_TRUE(after.settings_undo.empty());

    // The restored party goes on: saves continue the revisions, and the
    // pending change can be kept but no longer undone.
    expect_effects(apply_party_event(after, event::SavePlayerData{"quiz", id(1), json::Value{1}, 2}),
                   {effect::PlayerDataStored{"ann", "quiz"}, effect::PlayerData{"quiz", id(1), json::Value{1}, 3, true}});
    // The control events must name the session that is running, so the restored party first needs
    // a connected game and a new session with its own id.
    after.connected_games = {"quiz"};
    after.active_session = session("quiz", 2);
    expect_effects(apply_party_event(after, event::ControlSettings{"quiz", after.active_session->id, 2, id(1),
                                                                   SettingsAction::undo, {}}),
                   only_reject("No settings change to undo"));
    // The refused undo left revision 2 in place, so keep still names 2 and is accepted as 3.
    expect_effects(apply_party_event(after, event::ControlSettings{"quiz", after.active_session->id, 2, id(1),
                                                                   SettingsAction::keep, {}}),
                   {effect::SettingsAccepted{"quiz", after.active_session->id, 3}, effect::StateChanged{}});

    // A second trip gives the same text.
    PartyModel again = default_party(seeded_id_source(13));
    // The restored party has no current entry, so building from it drops no further one and the
    // texts can match. The differing id seeds show that freshly made ids do not get into the text.
    restore_party_carry(again, build_party_carry(before));
    protocol::Resume second;
    second.party = build_party_carry(again);
    EXPECT_EQ(protocol::write_resume_text(second), text);
}

}  // namespace
}  // namespace velvary::core
