/*
 * Exercises what the party keeps per player: the values of player-scope settings and the data that
 * games save. Both are filed under an owner key, which is the profile text or, for a guest, a key
 * made from the player id, and then by game. Most tests send one event through apply_party_event
 * and compare both the effects and the model, because a change has to be kept, announced to the
 * game and, for profiles only, handed to the store. Others take the way in from the store, where a
 * sync during play compares revisions while the first load gives way to what the party already
 * has. Changes to these rules usually need both the effect lists and the stored entries adjusted.
 */
#include "settings_support.hpp"

#include "velvary/core/player_data.hpp"
#include "velvary/core/setting_values.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/protocol/profile_key.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace velvary::core {
namespace {

using namespace test;
using Scope = protocol::SettingScope;

// Spells out the expected guest key by hand instead of asking owner_key, so a changed format is
// noticed. The prefix also tells guests from profiles wherever entries are filtered for the store.
std::string guest(std::uint8_t n) { return "party:" + id(n).to_string(); }

// Ann (1) has the profile "ann"; Bo (2) is a guest. "quiz" has a
// player-scope handicap and side next to a party-scope limit.
PartyModel party_with_players() {
    PartyModel model = party();
    model.players = {player(1, "Ann"), player(2, "Bo")};
    model.profiles[id(1)] = "ann";
    // The values list holds only the party-scope limit. Values of the two player-scope settings
    // live in player_settings under their owner, or come from the defaults.
    model.settings.push_back(GameSettings{"quiz", 0, false,
                                          {setting("limit", number(5, 1, 10)),
                                           setting("handicap", number(0, 0, 3), Scope::player),
                                           setting("side", choice("left", {"left", "right"}), Scope::player)},
                                          {{"limit", num(5)}},
                                          {}});
    // A game with no player-scope setting, needed to show where nothing is sent or listed. It must
    // stay behind "quiz", as the snapshot test goes by index.
    model.settings.push_back(
        GameSettings{"race", 0, false, {setting("laps", number(3, 1, 9))}, {{"laps", num(3)}}, {}});
    return model;
}

// Failing text is reported with its content and replaced by an empty value, so the calling test
// goes on to its own comparisons.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value{};
}

TEST(OwnerKey, ProfileTextElseGuestKey) {
    PartyModel model = party_with_players();
    EXPECT_EQ(owner_key(model, id(1)), "ann");
    EXPECT_EQ(owner_key(model, id(2)), guest(2));
    // The prefix has 6 characters and the id in its usual text form 36.
    EXPECT_EQ(guest(2).size(), 6u + 36u);
}

// Each refusal gives exactly one reject with its reason and leaves no entry behind, not even an
// empty one for the owner. A party-scope key gets the same answer as an unknown one, since neither
// can be set per player.
TEST(SetPlayerSetting, Refusals) {
    struct Case {
        std::string name;
        event::SetPlayerSetting event;
        bool playing;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no game, nothing playing", {std::nullopt, id(1), "handicap", num(1)}, false,
         "no game given and nothing is playing"},
        {"unknown player", {"quiz", id(9), "handicap", num(1)}, false, "unknown player"},
        {"undeclared game", {"golf", id(1), "handicap", num(1)}, false, "'golf' has no per-player setting 'handicap'"},
        {"party-scope key", {"quiz", id(1), "limit", num(2)}, false, "'quiz' has no per-player setting 'limit'"},
        {"active game lacks the key", {std::nullopt, id(1), "handicap", num(1)}, true,
         "'race' has no per-player setting 'handicap'"},
        {"out of range", {"quiz", id(1), "handicap", num(4)}, false,
         "'handicap': must be an integer between 0 and 3, got 4"},
        {"not an option", {"quiz", id(2), "side", text("up")}, false,
         "'side': must be one of [left, right], got 'up'"},
    };
    for (const Case& c : cases) {
        PartyModel model = party_with_players();
        // The session runs "race" rather than "quiz", so the reason naming 'race' proves that a
        // missing game was filled in from the session.
        if (c.playing) model.active_session = session("race", 1);
        // The event is copied because the case is const and apply_party_event takes its event by
        // value or by moving.
        expect_effects(apply_party_event(model, event::SetPlayerSetting(c.event)), only_reject(c.reason));
        EXPECT_TRUE(model.player_settings.empty()) << c.name;
    }
}

TEST(SetPlayerSetting, StoredForProfilesOnlyAndSentEveryTime) {
    PartyModel model = party_with_players();
    // The game is sent the full set, not just the change: side comes along at its default "left",
    // and limit is missing because it belongs to the party.
    const Effect ann_values = effect::PlayerSettings{"quiz", id(1), {{"handicap", num(2)}, {"side", text("left")}}};

    expect_effects(apply_party_event(model, event::SetPlayerSetting{"quiz", id(1), "handicap", num(2)}),
                   {effect::PlayerSettingsStored{}, ann_values, effect::StateChanged{}});
    // Only the value that was set is kept. Side is not written down, so it goes on following the
    // declared default.
    EXPECT_EQ(model.player_settings.at("ann").at("quiz"), (SettingValues{{"handicap", num(2)}}));

    // The same value again is not stored again, but still sent.
    expect_effects(apply_party_event(model, event::SetPlayerSetting{"quiz", id(1), "handicap", num(2)}),
                   {ann_values, effect::StateChanged{}});

    // A guest's values stay in the party; the active game is the default target.
    model.active_session = session("quiz", 1);
    // No PlayerSettingsStored appears for a guest, though the game and the state are told as
    // usual. Handicap is 0 here because Ann's 2 is hers alone.
    expect_effects(apply_party_event(model, event::SetPlayerSetting{std::nullopt, id(2), "side", text("right")}),
                   {effect::PlayerSettings{"quiz", id(2), {{"handicap", num(0)}, {"side", text("right")}}},
                    effect::StateChanged{}});
    EXPECT_EQ(model.player_settings.at(guest(2)).at("quiz"), (SettingValues{{"side", text("right")}}));
    // This selection holds the profile owners only; Bo's entry checked above is in the model but
    // must not come out here.
    EXPECT_EQ(player_settings_entries(model), (PlayerSettingsStore{{"ann", {{"quiz", {{"handicap", num(2)}}}}}}));
}

TEST(PlayerSettingsFor, FallsBackToDefaults) {
    PartyModel model = party_with_players();
    // Stored values from the store are taken as they are and checked on reading.
    model.player_settings["ann"]["quiz"] = {{"handicap", num(7)}, {"side", text("right")}, {"limit", num(1)}};
    EXPECT_EQ(player_settings_for(model, "quiz", id(1)),
              (SettingValues{{"handicap", num(0)}, {"side", text("right")}}));
    EXPECT_EQ(model.player_settings.at("ann").at("quiz").at("handicap"), num(7));  // left as it was
    // Nothing stored: every player-scope setting at its default.
    EXPECT_EQ(player_settings_for(model, "quiz", id(2)),
              (SettingValues{{"handicap", num(0)}, {"side", text("left")}}));
    // Only party-scope settings, or nothing declared: nothing.
    EXPECT_EQ(player_settings_for(model, "race", id(1)), std::nullopt);
    // No result at all rather than an empty map, so a caller can tell a game without player-scope
    // settings from one at its defaults.
    EXPECT_EQ(player_settings_for(model, "golf", id(1)), std::nullopt);
}

// For a game with player-scope settings the snapshot lists each player with complete values, Bo
// included although nothing is stored for him. For "race" the list is empty instead of naming
// players with empty values.
TEST(PlayerSettingsFor, SnapshotListsPlayersOnlyForPlayerScopeGames) {
    PartyModel model = party_with_players();
    model.player_settings["ann"]["quiz"] = {{"side", text("right")}};
    protocol::PartySnapshot snapshot = build_party_snapshot(model);
    ASSERT_EQ(snapshot.settings.size(), 2u);
    EXPECT_EQ(snapshot.settings[0].game, "quiz");
    EXPECT_EQ(snapshot.settings[0].players,
              (std::map<PlayerId, SettingValues>{{id(1), {{"handicap", num(0)}, {"side", text("right")}}},
                                                 {id(2), {{"handicap", num(0)}, {"side", text("left")}}}}));
    EXPECT_EQ(snapshot.settings[1].game, "race");
    EXPECT_TRUE(snapshot.settings[1].players.empty());
}

// An expected revision guards against overwriting a save the sender has not seen. Each accepted
// save adds 1, whether or not it named a revision, and a refused one changes neither data nor
// number.
TEST(SavePlayerData, RevisionsAndExpectedRevision) {
    PartyModel model = party_with_players();
    const json::Value first = parse(R"({"best":12,"unlocked":["a"]})");
    const json::Value second = parse(R"({"best":15})");

    // Expecting 0 means "nothing saved yet" and fits here, so the first save becomes revision 1.
    // The final true marks the effect as the answer to the game's own save.
    expect_effects(apply_party_event(model, event::SavePlayerData{"quiz", id(1), first, 0}),
                   {effect::PlayerDataStored{"ann", "quiz"}, effect::PlayerData{"quiz", id(1), first, 1, true}});
    EXPECT_EQ(player_data_for(model, "quiz", id(1)), (SavedPlayerData{first, 1}));

    // The same expected 0 is now out of date and is refused; the check after it shows that the
    // first value still stands.
    expect_effects(
        apply_party_event(model, event::SavePlayerData{"quiz", id(1), second, 0}),
        only_reject(
            "player data changed since revision 0 (now 1); merge with the newer player_data and save again"));
    EXPECT_EQ(player_data_for(model, "quiz", id(1)), (SavedPlayerData{first, 1}));

    // Naming the current revision 1 lets the second value through as revision 2.
    expect_effects(apply_party_event(model, event::SavePlayerData{"quiz", id(1), second, 1}),
                   {effect::PlayerDataStored{"ann", "quiz"}, effect::PlayerData{"quiz", id(1), second, 2, true}});
    // Without an expected revision the last writer wins.
    expect_effects(apply_party_event(model, event::SavePlayerData{"quiz", id(1), first, std::nullopt}),
                   {effect::PlayerDataStored{"ann", "quiz"}, effect::PlayerData{"quiz", id(1), first, 3, true}});
    // Revisions count per owner and game.
    expect_effects(apply_party_event(model, event::SavePlayerData{"race", id(1), json::Value{}, std::nullopt}),
                   {effect::PlayerDataStored{"ann", "race"}, effect::PlayerData{"race", id(1), json::Value{}, 1, true}});

    // A guest's save is not stored.
    expect_effects(apply_party_event(model, event::SavePlayerData{"quiz", id(2), second, std::nullopt}),
                   {effect::PlayerData{"quiz", id(2), second, 1, true}});
    // The guest's data is kept in the party under the guest key with its own revision, even though
    // no effect asks for it to be stored.
    EXPECT_EQ(saved_player_data(model, guest(2), "quiz"), (SavedPlayerData{second, 1}));

    expect_effects(apply_party_event(model, event::SavePlayerData{"quiz", id(9), second, std::nullopt}),
                   only_reject("unknown player"));
}

// Exactly 65536 bytes pass and one more is refused. What counts is the written text and not the
// length in memory: 32768 quotes make 2 * 32768 + 2 = 65538 bytes.
TEST(SavePlayerData, LimitCountsTheCompactText) {
    struct Case {
        std::string name;
        json::Value data;
        std::optional<std::string> reason;
    };
    auto string_of = [](std::size_t n, char c) { return json::Value{std::string(n, c)}; };
    const std::vector<Case> cases = {
        // Two quotes around the text.
        {"exactly the limit", string_of(65534, 'x'), std::nullopt},
        {"one byte over", string_of(65535, 'x'), "player data is 65537 bytes; the limit is 65536"},
        // Each quote inside the text is written as two bytes.
        {"escapes count", string_of(32767, '"'), std::nullopt},
        {"escapes over", string_of(32768, '"'), "player data is 65538 bytes; the limit is 65536"},
        // {"k":"…"} adds eight bytes around the text.
        {"object at the limit", json::Object{{"k", string_of(65528, 'y')}}, std::nullopt},
        {"object over", json::Object{{"k", string_of(65529, 'y')}}, "player data is 65537 bytes; the limit is 65536"},
    };
    for (const Case& c : cases) {
        PartyModel model = party_with_players();
        Effects effects = apply_party_event(model, event::SavePlayerData{"quiz", id(1), c.data, std::nullopt});
        if (c.reason) {
            expect_effects(effects, only_reject(*c.reason));
            // A save that is too large must not leave an empty entry or use up a revision.
            EXPECT_TRUE(model.player_data.empty()) << c.name;
        } else {
            // Ann has a profile, so an accepted save yields two effects, the one for the store and
            // the answer. ASSERT ends the test here if the save was refused, before the lookup
            // below is dereferenced.
            ASSERT_EQ(effects.size(), 2u) << c.name;
            EXPECT_EQ(player_data_for(model, "quiz", id(1))->revision, 1u) << c.name;
        }
    }
}

// The members arrive as b, a and are held as a, b. Whoever changes how data is kept has to keep
// the sorting, or the same content could be held in more than one form.
TEST(SavePlayerData, KeptWithObjectKeysAscending) {
    PartyModel model = party_with_players();
    apply_party_event(model, event::SavePlayerData{"quiz", id(1), json::Object{{"b", 1}, {"a", 2}}, std::nullopt});
    EXPECT_EQ(player_data_for(model, "quiz", id(1))->data, (json::Value{json::Object{{"a", 2}, {"b", 1}}}));
}

// Ann ("ann") is in the party with saved data for the connected "quiz".
PartyModel synced_party() {
    PartyModel model = party_with_players();
    model.connected_games = {"quiz", "race"};
    // Revision 3 is the mark the sync cases are measured against: 2 is older, 3 the same and 4
    // newer.
    model.player_data["ann"]["quiz"] = SavedPlayerData{parse(R"({"best":1})"), 3};
    model.player_settings["ann"]["quiz"] = {{"handicap", num(1)}};
    return model;
}

// Data is taken only at a higher revision, while settings have no revision and are taken whenever
// they differ. One accepted change for an owner in the party leads to a single push of both the
// data and the settings, so the unchanged half goes along with its old content.
TEST(PlayerStoreSynced, HigherRevisionsAndDifferentSettingsWin) {
    const SavedPlayerData newer{parse(R"({"best":9})"), 4};
    // Same revision but different content: the party's own value must stay, which the comparison
    // of held entries below confirms.
    const SavedPlayerData same{parse(R"({"best":2})"), 3};
    const SavedPlayerData older{parse(R"({"best":0})"), 2};
    struct Case {
        std::string name;
        event::PlayerStoreSynced event;
        Effects effects;
    };
    // Sent without the final true, since a push after a sync is not the answer to a save.
    const Effect ann_data = effect::PlayerData{"quiz", id(1), newer.data, 4};
    const Effect ann_settings_before =
        effect::PlayerSettings{"quiz", id(1), {{"handicap", num(1)}, {"side", text("left")}}};
    const Effect ann_settings_after =
        effect::PlayerSettings{"quiz", id(1), {{"handicap", num(3)}, {"side", text("left")}}};
    // What the party already held; it is pushed again when only the settings changed.
    const Effect old_data = effect::PlayerData{"quiz", id(1), parse(R"({"best":1})"), 3};
    const std::vector<Case> cases = {
        {"same revision", {{}, {{"ann", {{"quiz", same}}}}}, {}},
        {"lower revision", {{}, {{"ann", {{"quiz", older}}}}}, {}},
        {"equal settings", {{{"ann", {{"quiz", {{"handicap", num(1)}}}}}}, {}}, {}},
        {"higher revision", {{}, {{"ann", {{"quiz", newer}}}}}, {ann_data, ann_settings_before}},
        {"different settings", {{{"ann", {{"quiz", {{"handicap", num(3)}}}}}}, {}}, {old_data, ann_settings_after}},
        {"both, one push", {{{"ann", {{"quiz", {{"handicap", num(3)}}}}}}, {{"ann", {{"quiz", newer}}}}},
         {ann_data, ann_settings_after}},
        {"guest owners ignored",
         {{{guest(2), {{"quiz", {{"handicap", num(3)}}}}}}, {{guest(2), {{"quiz", newer}}}}},
         {}},
        // An owner no player holds is taken in; nobody is told.
        {"absent profile", {{{"cai", {{"quiz", {{"handicap", num(2)}}}}}}, {{"cai", {{"quiz", newer}}}}}, {}},
    };
    for (const Case& c : cases) {
        PartyModel model = synced_party();
        // The state before the event is needed to work out which incoming entries should have been
        // taken.
        const PartyModel before = model;
        // The event is moved into the reducer, so a copy goes there and c.event stays intact for
        // the loops below.
        event::PlayerStoreSynced e = c.event;
        expect_effects(apply_party_event(model, std::move(e)), c.effects);
        for (const auto& [owner, games] : c.event.data) {
            for (const auto& [game, incoming] : games) {
                auto held = saved_player_data(model, owner, game);
                auto old = saved_player_data(before, owner, game);
                // The expected rule written out: not a guest, and either nothing held or a lower
                // revision held. With 3 held, 4 is taken and 3 is not.
                bool taken = !owner.starts_with("party:") && (!old || old->revision < incoming.revision);
                EXPECT_EQ(held, taken ? std::optional(incoming) : old) << c.name;
            }
        }
        for (const auto& [owner, games] : c.event.settings) {
            if (owner.starts_with("party:")) {
                // The guest's entry must not even be created.
                EXPECT_FALSE(model.player_settings.contains(owner)) << c.name;
            } else {
                // Whether the settings were equal or replaced, the party ends up with exactly the
                // incoming ones. This includes "cai", whom no player holds.
                EXPECT_EQ(model.player_settings.at(owner), games) << c.name;
            }
        }
    }
}

// The pushed data is what Ann has for connected games, not what the sync brought. "race" is sent
// although it did not change, and "quiz" is left out because it is not connected. The settings are
// not limited like this: those for "quiz" are still sent.
TEST(PlayerStoreSynced, PushesDataOfConnectedGamesOnly) {
    PartyModel model = synced_party();
    model.connected_games = {"race"};
    model.player_data["ann"]["race"] = SavedPlayerData{json::Value{1}, 1};
    event::PlayerStoreSynced e;
    // An entry for a game that is not connected: it is new, so it is taken and sets off the push,
    // but does not appear in the push itself.
    e.data["ann"]["golf"] = SavedPlayerData{json::Value{2}, 1};
    expect_effects(apply_party_event(model, std::move(e)),
                   {effect::PlayerData{"race", id(1), json::Value{1}, 1},
                    effect::PlayerSettings{"quiz", id(1), {{"handicap", num(1)}, {"side", text("left")}}}});
}

// One evening of Bo's quiz data, step by step: only a game's own save is an
// answer, every other `player_data` shows the party's data, and the entry is
// never taken back, whatever the store did with a save (the store's answers
// reach only the host), so its revision only grows; at the largest revision
// a save is refused rather than wrapped.
TEST(PlayerData, OnlyAGamesOwnSaveIsAnswerAndTheEntryOnlyGrows) {
    // One move in a chain on a single model, so each step starts from what the one before left and
    // the order cannot be changed. The owner says where to look up the entry afterwards, because
    // it moves from the guest key to "bo" when the profile is picked.
    struct Step {
        std::string name;
        PartyEvent event;
        Effects effects;
        std::string owner;
        std::optional<SavedPlayerData> after;
    };
    const json::Value guest_data = parse(R"({"stars":["a"]})");
    const json::Value next_data = parse(R"({"stars":["a","b"]})");
    const json::Value other_host = parse(R"({"stars":["c"]})");
    // Adding 1 to this value would wrap to 0, and each later sync would then look newer than the
    // party's entry.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const std::string at_top = fmt::format(
        "player data is at revision {}, the largest there is; it cannot be saved again", top);
    // Builds a report from the store that holds nothing but Bo's quiz data, so the settings in the
    // resulting effects come from the party.
    auto synced = [](SavedPlayerData data) {
        event::PlayerStoreSynced e;
        e.data["bo"]["quiz"] = std::move(data);
        return e;
    };
    // The held revision runs 1, 1, 1, 2, 2, 5, 6 and then stays at the largest. It goes up by 1
    // with an accepted save, jumps with a newer synced entry, and is left alone by an older or
    // equal one and by a refusal.
    const std::vector<Step> steps = {
        {"the guest's save is answered, never stored",
         event::SavePlayerData{"quiz", id(2), guest_data, std::nullopt},
         {effect::PlayerData{"quiz", id(2), guest_data, 1, true}}, guest(2), SavedPlayerData{guest_data, 1}},
        {"picking a profile moves the data under it and saves it; the game is only shown it",
         event::SetPlayerProfile{id(2), "bo"},
         {effect::PlayerDataStored{"bo", "quiz"}, effect::PlayerSettings{"quiz", id(2), {{"handicap", num(0)}, {"side", text("left")}}},
          effect::PlayerData{"quiz", id(2), guest_data, 1}, effect::StateChanged{}},
         "bo", SavedPlayerData{guest_data, 1}},
        {"the store reporting nothing newer (the save above was refused) changes nothing", synced({json::Value{}, 1}), {},
         "bo", SavedPlayerData{guest_data, 1}},
        {"the next save goes on from the party's revision, the whole value",
         event::SavePlayerData{"quiz", id(2), next_data, 1},
         {effect::PlayerDataStored{"bo", "quiz"}, effect::PlayerData{"quiz", id(2), next_data, 2, true}}, "bo",
         SavedPlayerData{next_data, 2}},
        {"an older stored revision does not take it back", synced({guest_data, 1}), {}, "bo",
         SavedPlayerData{next_data, 2}},
        {"a newer revision from another host is shown, not answered", synced({other_host, 5}),
         {effect::PlayerData{"quiz", id(2), other_host, 5},
          effect::PlayerSettings{"quiz", id(2), {{"handicap", num(0)}, {"side", text("left")}}}},
         "bo", SavedPlayerData{other_host, 5}},
        {"and the next save goes on from there", event::SavePlayerData{"quiz", id(2), next_data, std::nullopt},
         {effect::PlayerDataStored{"bo", "quiz"}, effect::PlayerData{"quiz", id(2), next_data, 6, true}}, "bo",
         SavedPlayerData{next_data, 6}},
        {"an entry at the largest revision is taken", synced({other_host, top}),
         {effect::PlayerData{"quiz", id(2), other_host, top},
          effect::PlayerSettings{"quiz", id(2), {{"handicap", num(0)}, {"side", text("left")}}}},
         "bo", SavedPlayerData{other_host, top}},
        {"a save there is refused, never wrapped to 0", event::SavePlayerData{"quiz", id(2), next_data, std::nullopt},
         only_reject(at_top), "bo", SavedPlayerData{other_host, top}},
        {"also when it names the revision it saw", event::SavePlayerData{"quiz", id(2), next_data, top},
         only_reject(at_top), "bo", SavedPlayerData{other_host, top}},
        {"and an older entry synced in afterwards does not take its place", synced({guest_data, 6}), {}, "bo",
         SavedPlayerData{other_host, top}},
    };
    PartyModel model = party_with_players();
    model.connected_games = {"quiz"};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The step is const, so the reducer gets a copy of its event.
        expect_effects(apply_party_event(model, PartyEvent(step.event)), step.effects);
        EXPECT_EQ(saved_player_data(model, step.owner, "quiz"), step.after);
    }
    // Picking the profile moved the entry instead of copying it. Left behind, it would be a second
    // version of the same data that no longer grows.
    EXPECT_FALSE(model.player_data.contains(guest(2)));
}

// Unlike a sync during play, loading does not compare revisions: the party's quiz data at revision
// 3 stays although the store offers 9. The choice is made per game, so "ann" still gains "race"
// from the store, and a guest owner in the store's data is skipped.
TEST(LoadFromStore, PartyEntriesWinAndGuestsAreSkipped) {
    PartyModel model = synced_party();
    // Handicap 3 meets the party's 1 and loses; "race" is not held yet and comes in unchecked,
    // although no such setting "x" is declared.
    load_player_settings(model, {{"ann", {{"quiz", {{"handicap", num(3)}}}, {"race", {{"x", true}}}}},
                                 {guest(2), {{"quiz", {{"handicap", num(3)}}}}},
                                 {"cai", {{"quiz", {{"side", text("right")}}}}}});
    load_saved_player_data(model, {{"ann", {{"quiz", SavedPlayerData{json::Value{7}, 9}},
                                            {"race", SavedPlayerData{json::Value{8}, 2}}}},
                                   {guest(2), {{"quiz", SavedPlayerData{json::Value{7}, 9}}}}});
    EXPECT_EQ(model.player_settings,
              (PlayerSettingsStore{{"ann", {{"quiz", {{"handicap", num(1)}}}, {"race", {{"x", true}}}}},
                                   {"cai", {{"quiz", {{"side", text("right")}}}}}}));
    EXPECT_EQ(model.player_data,
              (PlayerDataStore{{"ann", {{"quiz", SavedPlayerData{parse(R"({"best":1})"), 3}},
                                        {"race", SavedPlayerData{json::Value{8}, 2}}}}}));
}

// The key depends on the game as well as the profile, so one person's key for "quiz" differs from
// that for "race". A guest and an unknown player both get no key instead of one made from the
// guest key.
TEST(Lookups, ProfileKeyOnlyWithAProfile) {
    PartyModel model = party_with_players();
    EXPECT_EQ(profile_key_for_player(model, "quiz", id(1)), protocol::profile_key("quiz", "ann"));
    EXPECT_NE(profile_key_for_player(model, "race", id(1)), profile_key_for_player(model, "quiz", id(1)));
    EXPECT_EQ(profile_key_for_player(model, "quiz", id(2)), std::nullopt);
    EXPECT_EQ(profile_key_for_player(model, "quiz", id(9)), std::nullopt);
    // A profile alone does not make an entry; until the first save there is no data, not an empty
    // value at revision 0.
    EXPECT_EQ(player_data_for(model, "quiz", id(1)), std::nullopt);
}

}  // namespace
}  // namespace velvary::core
