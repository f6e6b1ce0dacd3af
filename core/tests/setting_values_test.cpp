/*
 * Checks how single setting values are judged, how defaults are supplied and which stored values
 * apply to a player. Table rows pair an input with the full expected result, so a changed error
 * text or a missing key shows up. The later tests use a PlayerSettingsStore, which leads from an
 * owner name to a game and on to its values. The last test follows the whole path from a player's
 * id to the stored values, with defaults filling the gaps.
 */
#include "support.hpp"

#include "velvary/core/setting_values.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SettingChoice;
using protocol::SettingNumber;
using protocol::SettingScope;
using protocol::SettingToggle;

// The wording tells two failures apart: a value of the wrong type gets "expected ...", a value of
// the right type that is not allowed gets "must be ...". For the range 1 to 8, the string "nine"
// gives the first and the integer 9 the second. Both bounds are legal.
TEST(SettingValues, CheckTexts) {
    struct Case {
        SettingKind kind;
        SettingValue value;
        std::optional<std::string> error;
    };
    const SettingKind toggle = SettingToggle{true};
    const SettingKind number = SettingNumber{0, 1, 8};
    const SettingKind signed_number = SettingNumber{0, -5, 5};
    const SettingKind choice = SettingChoice{"easy", {"easy", "hard"}};
    const SettingKind capitalised = SettingChoice{"Easy", {"Easy", "Hard"}};
    // With no options there is nothing to match, so even the default "x" is refused.
    const SettingKind no_options = SettingChoice{"x", {}};
    const Case cases[] = {
        {toggle, false, std::nullopt},
        {toggle, true, std::nullopt},
        {toggle, std::int64_t{1}, "expected true or false, got 1"},
        {toggle, std::string("true"), "expected true or false, got true"},
        {number, std::int64_t{1}, std::nullopt},
        {number, std::int64_t{8}, std::nullopt},
        {number, std::int64_t{9}, "must be an integer between 1 and 8, got 9"},
        {number, std::int64_t{0}, "must be an integer between 1 and 8, got 0"},
        {number, std::string("nine"), "expected an integer between 1 and 8, got nine"},
        {number, true, "expected an integer between 1 and 8, got true"},
        {signed_number, std::int64_t{-5}, std::nullopt},
        {signed_number, std::int64_t{5}, std::nullopt},
        {signed_number, std::int64_t{-6}, "must be an integer between -5 and 5, got -6"},
        {SettingNumber{0, INT64_MIN, INT64_MAX}, std::int64_t{INT64_MIN}, std::nullopt},
        {choice, std::string("hard"), std::nullopt},
        {choice, std::string("medium"), "must be one of [easy, hard], got 'medium'"},
        {choice, true, "expected one of [easy, hard], got true"},
        {choice, std::int64_t{-2}, "expected one of [easy, hard], got -2"},
        {capitalised, std::string("easy"), "must be one of [Easy, Hard], got 'easy'"},
        {no_options, std::string("x"), "must be one of [], got 'x'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_setting_value(c.kind, c.value), c.error) << protocol::to_text(c.value);
    }
}

TEST(SettingValues, Defaults) {
    EXPECT_EQ(default_setting_value(SettingToggle{true}), SettingValue{true});
    EXPECT_EQ(default_setting_value(SettingNumber{-3, -5, 5}), SettingValue{std::int64_t{-3}});
    // The default comes back as declared, without a check against the options: "hard" is returned
    // although the list holds just "easy".
    EXPECT_EQ(default_setting_value(SettingChoice{"hard", {"easy"}}), SettingValue{std::string("hard")});
}

// Builds a player-scope spec unless told otherwise. The label is copied from s.key because the key
// parameter has been moved from by then.
SettingSpec spec(std::string key, SettingKind kind, SettingScope scope = SettingScope::player) {
    SettingSpec s;
    s.key = std::move(key);
    s.label = s.key;
    s.kind = std::move(kind);
    s.scope = scope;
    return s;
}

// The result has one entry per player-scope spec: the stored value if it is legal, otherwise the
// declared default. A stored zoom of 12 in the range 1 to 10 becomes 5, not 10.
TEST(SettingValues, ResolvePlayerSettings) {
    const std::vector<SettingSpec> specs = {
        spec("zoom", SettingNumber{5, 1, 10}),
        spec("rounds", SettingNumber{3, 1, 9}, SettingScope::party),
        spec("hand", SettingChoice{"right", {"left", "right"}}),
        spec("hints", SettingToggle{true}),
    };
    const SettingValues defaults = {{"hand", std::string("right")}, {"hints", true}, {"zoom", std::int64_t{5}}};
    struct Case {
        const char* name;
        std::optional<SettingValues> stored;
        SettingValues expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, defaults},
        {"empty store", SettingValues{}, defaults},
        {"stored values used",
         SettingValues{{"hand", std::string("left")}, {"hints", false}},
         {{"hand", std::string("left")}, {"hints", false}, {"zoom", std::int64_t{5}}}},
        {"out of range falls back to the default, not the bound",
         SettingValues{{"zoom", std::int64_t{12}}}, defaults},
        {"wrong type falls back", SettingValues{{"hints", std::string("yes")}}, defaults},
        {"party settings never appear", SettingValues{{"rounds", std::int64_t{4}}}, defaults},
    };
    for (const Case& c : cases) {
        // A null pointer means nothing is stored and must give the same result as an empty map.
        EXPECT_EQ(resolve_player_settings(specs, c.stored ? &*c.stored : nullptr), c.expected) << c.name;
    }
}

// Owners that begin with exactly "party:" are dropped, even when nothing follows the colon. Case
// and position matter, so "Party:abc" and "my party:x" stay, as does plain "party".
TEST(SettingValues, ProfileOwnedSettings) {
    PlayerSettingsStore store;
    const SettingValues some = {{"k", true}};
    for (const char* owner : {"party:0000", "Party:abc", "party", "alice", "my party:x", "party:"}) {
        store[owner]["quiz"] = some;
    }
    PlayerSettingsStore owned = profile_owned_settings(store);
    std::vector<std::string> owners;
    for (const auto& [owner, games] : owned) {
        owners.push_back(owner);
        EXPECT_EQ(games.at("quiz"), some);
    }
    EXPECT_EQ(owners, (std::vector<std::string>{"Party:abc", "alice", "my party:x", "party"}));
}

// The first map picks the keys and the second supplies the values, so a comes back as 1, not 7. b
// is left out because change lacks it, zz because current does.
TEST(SettingValues, ValuesForKeys) {
    const SettingValues current = {{"a", std::int64_t{1}}, {"b", true}, {"c", std::string("x")}};
    const SettingValues change = {{"c", std::string("y")}, {"a", std::int64_t{7}}, {"zz", false}};
    EXPECT_EQ(values_for_keys(change, current), (SettingValues{{"a", std::int64_t{1}}, {"c", std::string("x")}}));
}

TEST(SettingValues, PlayerSettingsForAndByPlayer) {
    PartyModel model = party();
    model.players = {player(3, "Cai"), player(1, "Ann")};
    model.profiles[id(1)] = "ann-profile";
    GameSettings quiz;
    quiz.game = "quiz";
    quiz.specs = {spec("zoom", SettingNumber{5, 1, 10})};
    model.settings = {quiz};
    model.player_settings["ann-profile"]["quiz"] = {{"zoom", std::int64_t{9}}};
    // Ann has a profile, so this entry under her party id must lose to the 9 stored under
    // ann-profile.
    model.player_settings["party:" + id(1).to_string()]["quiz"] = {{"zoom", std::int64_t{2}}};
    model.player_settings["party:" + id(3).to_string()]["race"] = {{"zoom", std::int64_t{3}}};

    EXPECT_EQ(player_settings_for(model, "race", id(1)), std::nullopt);  // nothing declared
    EXPECT_EQ(player_settings_for(model, "quiz", id(1)), (SettingValues{{"zoom", std::int64_t{9}}}));
    // Cai has a stored value for race but none for quiz, so zoom is the default 5.
    EXPECT_EQ(player_settings_for(model, "quiz", id(3)), (SettingValues{{"zoom", std::int64_t{5}}}));

    auto by_player = player_settings_by_player(
        model.players, [&](const Player& p) { return player_settings_for(model, "quiz", p.id); });
    ASSERT_EQ(by_player.size(), 2u);
    EXPECT_EQ(by_player.begin()->first, id(1));  // ordered by id, not by player order
    // A player for whom the callback gives nullopt gets no entry, so the map can be smaller than
    // the player list.
    EXPECT_TRUE(player_settings_by_player(model.players, [](const Player&) { return std::nullopt; }).empty());
}

}  // namespace
}  // namespace velvary::core
