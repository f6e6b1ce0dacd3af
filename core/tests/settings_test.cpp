/*
 * Drives settings events through apply_party_event and compares the returned effects, then the
 * model left behind. DeclareSettings creates or replaces a game's record, SetSetting changes one
 * value, and ControlSettings lets a seated player set, undo or keep a change. They share the
 * record in model.settings, with its values, revision and can_undo flag, and the values to go back
 * to in model.settings_undo. Accepted changes raise the revision, and ControlSettings must name
 * the current one. A refused event gives just a reject effect and leaves both places as they were.
 */
#include "settings_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::core {
namespace {

using namespace test;
using protocol::SettingsAction;
using Scope = protocol::SettingScope;

// "quiz" declares a party-scope limit, a choice and a toggle, and one
// player-scope handicap.
std::vector<SettingSpec> quiz_specs() {
    return {
        setting("limit", number(5, 1, 10)),
        setting("mode", choice("easy", {"easy", "hard"})),
        setting("handicap", number(0, 0, 3), Scope::player),
        setting("sound", toggle(true)),
    };
}

// Starting point with quiz at revision 0, limit 5, mode "easy" and sound true. Ann holds seat 0,
// while Bo is in the party without a seat; a ControlSettings refusal depends on that difference.
PartyModel declared_party() {
    PartyModel model = party();
    model.players = {player(1, "Ann"), player(2, "Bo")};
    model.seats[0].occupant = local(1);
    apply_party_event(model, declare("quiz", quiz_specs()));
    return model;
}

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. If the
// record is missing, the static empty one keeps the returned reference valid and the test goes on.
// Otherwise the reference points into the model, so look the record up again after an event that
// may add or move records.
const GameSettings& record(const PartyModel& model, std::string_view game) {
    const GameSettings* settings = find_settings(model, game);
    EXPECT_NE(settings, nullptr) << game;
    static const GameSettings none;
    return settings ? *settings : none;
}

TEST(DeclareSettings, RefusedDeclarationsLeaveTheEarlierRecord) {
    struct Case {
        std::string name;
        std::vector<SettingSpec> specs;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"repeated key",
         {setting("limit", number(5, 1, 10)), setting("mode", toggle(true)),
          setting("limit", toggle(false), Scope::player)},
         "duplicate setting key 'limit'"},
        {"number default above max",
         {setting("limit", number(20, 1, 10))},
         "setting 'limit' has an illegal default: must be an integer between 1 and 10, got 20"},
        {"choice default not an option",
         {setting("mode", choice("medium", {"easy", "hard"}))},
         "setting 'mode' has an illegal default: must be one of [easy, hard], got 'medium'"},
        {"player scope checked too",
         {setting("handicap", number(-1, 0, 3), Scope::player)},
         "setting 'handicap' has an illegal default: must be an integer between 0 and 3, got -1"},
        // The specs are checked in order: the first problem is the one named.
        {"illegal default before a later repeat",
         {setting("a", number(0, 1, 2)), setting("a", toggle(true))},
         "setting 'a' has an illegal default: must be an integer between 1 and 2, got 0"},
        {"repeat before a later illegal default",
         {setting("a", toggle(true)), setting("a", toggle(true)), setting("b", number(0, 1, 2))},
         "duplicate setting key 'a'"},
    };
    for (const Case& c : cases) {
        PartyModel model = declared_party();
        // Moves limit off its default and creates an undo entry. On an untouched record, a refused
        // declaration that wrongly reset the values or dropped the undo would go unnoticed.
        apply_party_event(model, event::SetSetting{"quiz", "limit", num(7)});
        const PartyModel before = model;
        expect_effects(apply_party_event(model, declare("quiz", c.specs)), only_reject(c.reason));
        EXPECT_EQ(model.settings, before.settings) << c.name;
        EXPECT_EQ(model.settings_undo, before.settings_undo) << c.name;
    }
}

TEST(DeclareSettings, FirstDeclarationHoldsDefaultsAtRevisionZero) {
    PartyModel model = party();
    // Bo is listed before Ann although his id is higher, so the expected effects can tell list
    // order from id order.
    model.players = {player(2, "Bo"), player(1, "Ann")};
    Effects effects = apply_party_event(model, declare("quiz", quiz_specs()));
    // Defaults only: no SettingChanged; each player gets the player-scope values, in player order.
    expect_effects(effects, {effect::PlayerSettings{"quiz", id(2), {{"handicap", num(0)}}},
                             effect::PlayerSettings{"quiz", id(1), {{"handicap", num(0)}}}, effect::StateChanged{}});
    const GameSettings& quiz = record(model, "quiz");
    EXPECT_EQ(quiz.revision, 0u);
    EXPECT_FALSE(quiz.can_undo);
    EXPECT_EQ(quiz.specs, quiz_specs());
    // handicap is absent because values holds the party-scope keys; player-scope values go out in
    // the PlayerSettings effects instead.
    EXPECT_EQ(quiz.values, (SettingValues{{"limit", num(5)}, {"mode", text("easy")}, {"sound", true}}));
    EXPECT_TRUE(quiz.players.empty());

    // A game with party-scope settings only sends no per-player values.
    expect_effects(apply_party_event(model, declare("race", {setting("laps", number(3, 1, 9))})),
                   only_state_changed());
    ASSERT_EQ(model.settings.size(), 2u);
    EXPECT_EQ(model.settings[1].game, "race");
}

TEST(DeclareSettings, RedeclarationCarriesChangedValuesOver) {
    PartyModel model = party();
    apply_party_event(model, declare("quiz", quiz_specs()));
    apply_party_event(model, declare("race", {setting("laps", number(3, 1, 9))}));
    apply_party_event(model, event::SetSetting{"quiz", "limit", num(8)});
    apply_party_event(model, event::SetSetting{"quiz", "mode", text("hard")});
    // Two changes give revision 2 and an undo entry, so the checks below can show that declaring
    // again raises the one and drops the other.
    ASSERT_EQ(record(model, "quiz").revision, 2u);
    ASSERT_TRUE(model.settings_undo.contains("quiz"));

    Effects effects = apply_party_event(
        model, declare("quiz", {
                                   // still fits: kept
                                   setting("limit", number(6, 1, 9)),
                                   // "hard" is no longer an option: the new default
                                   setting("mode", choice("normal", {"easy", "normal"})),
                                   // left at the old default true: follows the new default
                                   setting("sound", toggle(false)),
                                   // new key: its default
                                   setting("rounds", number(2, 1, 4)),
                               }));
    // limit is reported because the kept 8 differs from the new default 6. mode, sound and rounds
    // all hold their new defaults, so they give no SettingChanged.
    expect_effects(effects, {effect::SettingChanged{"quiz", "limit", num(8)}, effect::StateChanged{}});
    const GameSettings& quiz = record(model, "quiz");
    EXPECT_EQ(quiz.values,
              (SettingValues{{"limit", num(8)}, {"mode", text("normal")}, {"rounds", num(2)}, {"sound", false}}));
    // The new declaration counts as one step, from 2 to 3, however many values it moves. It does
    // not start again at 0, so a revision read before it is recognised as stale.
    EXPECT_EQ(quiz.revision, 3u);
    EXPECT_FALSE(quiz.can_undo);
    EXPECT_FALSE(model.settings_undo.contains("quiz"));
    ASSERT_EQ(model.settings.size(), 2u);
    EXPECT_EQ(model.settings[0].game, "race");  // the re-declared game moved to the end
    EXPECT_EQ(model.settings[1].game, "quiz");
}

TEST(DeclareSettings, RedeclarationReportsEveryValueOffTheNewDefault) {
    PartyModel model = party();
    apply_party_event(model, declare("quiz", {setting("limit", number(5, 1, 10)), setting("sound", toggle(true))}));
    apply_party_event(model, event::SetSetting{"quiz", "sound", false});
    // limit stayed at its old default 5, which is no longer the default but still fits:
    // it follows the new default 4. sound was changed to false, which now is the default.
    Effects effects = apply_party_event(
        model, declare("quiz", {setting("sound", toggle(false)), setting("limit", number(4, 1, 10))}));
    expect_effects(effects, only_state_changed());
    EXPECT_EQ(record(model, "quiz").values, (SettingValues{{"limit", num(4)}, {"sound", false}}));

    // A value the party changed to something off the new default is reported.
    apply_party_event(model, event::SetSetting{"quiz", "limit", num(9)});
    // The party once set sound to false, but false has since become the default, so it counts as
    // unchanged and follows the new default true. limit 9 differs from the old default 4 and is
    // therefore kept.
    expect_effects(apply_party_event(model, declare("quiz", {setting("limit", number(4, 1, 10)),
                                                               setting("sound", toggle(true))})),
                   {effect::SettingChanged{"quiz", "limit", num(9)}, effect::StateChanged{}});
    // A key that changed scope loses its party value.
    expect_effects(apply_party_event(model, declare("quiz", {setting("limit", number(4, 1, 10), Scope::player)})),
                   only_state_changed());
    // sound is missing from the new specs and goes as well, which leaves the map empty. No players
    // were added to this model, so the player-scope limit sends no PlayerSettings.
    EXPECT_TRUE(record(model, "quiz").values.empty());
}

TEST(SetSetting, Refusals) {
    struct Case {
        std::string name;
        event::SetSetting event;
        bool playing;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no game, nothing playing", {std::nullopt, "limit", num(3)}, false, "no game given and nothing is playing"},
        {"undeclared game", {"race", "laps", num(3)}, false, "'race' has not declared any settings"},
        {"undeclared active game", {std::nullopt, "laps", num(3)}, true, "'race' has not declared any settings"},
        {"unknown key", {"quiz", "speed", num(3)}, false,
         "'quiz' has no setting 'speed'; available: limit, mode, handicap, sound"},
        {"player-scope key", {"quiz", "handicap", num(1)}, false,
         "'quiz' has no setting 'handicap'; available: limit, mode, handicap, sound"},
        {"out of range", {"quiz", "limit", num(11)}, false, "'limit': must be an integer between 1 and 10, got 11"},
        {"wrong type", {"quiz", "sound", num(1)}, false, "'sound': expected true or false, got 1"},
        {"not an option", {"quiz", "mode", text("Hard")}, false, "'mode': must be one of [easy, hard], got 'Hard'"},
    };
    for (const Case& c : cases) {
        PartyModel model = declared_party();
        // race is made active without a declaration. The event without a game name then resolves
        // to race, and the refusal comes from the missing record, not from the missing name.
        if (c.playing) model.active_session = session("race", 1);
        const std::vector<GameSettings> before = model.settings;
        expect_effects(apply_party_event(model, event::SetSetting(c.event)), only_reject(c.reason));
        EXPECT_EQ(model.settings, before) << c.name;
        // A refused change must not open an undo, or a later undo would have nothing real to take
        // back.
        EXPECT_TRUE(model.settings_undo.empty()) << c.name;
    }
}

TEST(SetSetting, ChangesRaiseTheRevisionOnlyWhenTheValueDiffers) {
    PartyModel model = declared_party();
    model.active_session = session("quiz", 1);
    // The active game is the default target.
    expect_effects(apply_party_event(model, event::SetSetting{std::nullopt, "limit", num(9)}),
                   {effect::SettingChanged{"quiz", "limit", num(9)}, effect::StateChanged{}});
    EXPECT_EQ(record(model, "quiz").revision, 1u);
    EXPECT_TRUE(record(model, "quiz").can_undo);
    // SetSetting stores the whole map from before the change, including the keys it did not touch.
    EXPECT_EQ(model.settings_undo.at("quiz"),
              (SettingValues{{"limit", num(5)}, {"mode", text("easy")}, {"sound", true}}));

    // The same value again: only StateChanged, nothing else moves.
    expect_effects(apply_party_event(model, event::SetSetting{"quiz", "limit", num(9)}), only_state_changed());
    EXPECT_EQ(record(model, "quiz").revision, 1u);
    // Were the entry rewritten here, it would hold limit 9 and the way back to 5 would be lost.
    EXPECT_EQ(model.settings_undo.at("quiz").at("limit"), num(5));

    // A second change replaces the stored values with the map before it.
    apply_party_event(model, event::SetSetting{"quiz", "sound", false});
    EXPECT_EQ(record(model, "quiz").revision, 2u);
    // The undo reaches back one step: from here it leads to limit 9 with sound on, and the earlier
    // limit 5 is gone.
    EXPECT_EQ(model.settings_undo.at("quiz"),
              (SettingValues{{"limit", num(9)}, {"mode", text("easy")}, {"sound", true}}));
}

// A party where "quiz" is connected, is the active session, and Ann sits on seat 0.
struct Controlled {
    PartyModel model = declared_party();
    // A separate copy, so live.id still names this session after a test resets or changes
    // model.active_session. It is declared after model, and the constructor body links the two
    // once both exist.
    LiveSession live = session("quiz", 1);
    Controlled() {
        model.connected_games.insert("quiz");
        model.active_session = live;
    }
    // Builds an event from Ann that passes the session and seat checks. Without a revision it
    // reads the current one from the model at the time of the call, so events built one after
    // another stay up to date. Pass a number to test a stale event.
    event::ControlSettings control(SettingsAction action, SettingValues values = {},
                                   std::optional<std::uint64_t> revision = std::nullopt) {
        return event::ControlSettings{"quiz", live.id, revision.value_or(record(model, "quiz").revision),
                                      id(1), action, std::move(values)};
    }
    // The revision here is the one after the change: a set sent with revision 0 is answered with
    // accepted(1).
    Effect accepted(std::uint64_t revision) const { return effect::SettingsAccepted{"quiz", live.id, revision}; }
};

TEST(ControlSettings, Refusals) {
    struct Case {
        std::string name;
        // Both arguments are references to non-const objects, because a case may need to alter the
        // model, the event or both.
        std::function<void(Controlled&, event::ControlSettings&)> setup;
        std::string reason;
    };
    // One reason covers the connection, session and seat checks, so these cases show that the
    // event is refused but not which check refused it.
    const std::string gone = "The game session or player is no longer connected";
    const std::vector<Case> cases = {
        {"game not connected", [](Controlled& c, auto&) { c.model.connected_games.clear(); }, gone},
        {"another session", [](Controlled&, auto& e) { e.session = id(99); }, gone},
        {"the session of another game",
         [](Controlled& c, auto&) {
             // The event still names quiz with the right session id, but that session now belongs
             // to race. A matching id is not enough; the session's game must match too.
             c.model.connected_games.insert("race");
             c.model.active_session->game = "race";
         },
         gone},
        {"player in the party without a seat", [](Controlled&, auto& e) { e.player_id = id(2); }, gone},
        {"player unknown", [](Controlled&, auto& e) { e.player_id = id(7); }, gone},
        {"no declaration",
         [](Controlled& c, auto& e) {
             // race gets a connection and a ready session so that the earlier checks pass and the
             // missing declaration is what refuses the event.
             c.model.connected_games.insert("race");
             c.model.warm_session = session("race", 2, SessionPhase::ready);
             e.game = "race";
             e.session = c.model.warm_session->id;
         },
         "This game has not declared settings"},
        {"revision one behind",
         [](Controlled& c, auto& e) {
             // The event was built at revision 0 and this change moves the record to 1. The case
             // after this one sends 1 while the record is at 0 and is refused too, so the numbers
             // must be equal; a higher one does not pass.
             apply_party_event(c.model, event::SetSetting{"quiz", "limit", num(9)});
             e.expected_revision = 0;
         },
         "Settings changed; read the current revision and retry"},
        {"revision ahead", [](Controlled&, auto& e) { e.expected_revision = 1; },
         "Settings changed; read the current revision and retry"},
        {"set without values", [](Controlled&, auto& e) { e.values.clear(); },
         "Unsupported settings action or empty change"},
        {"undo with values", [](Controlled&, auto& e) { e.action = SettingsAction::undo; },
         "Unsupported settings action or empty change"},
        {"keep with values", [](Controlled&, auto& e) { e.action = SettingsAction::keep; },
         "Unsupported settings action or empty change"},
        {"undo without a change",
         [](Controlled&, auto& e) {
             e.action = SettingsAction::undo;
             // The values have to go, since an undo that carries values is refused earlier with a
             // different reason. The keep case below clears them for the same purpose.
             e.values.clear();
         },
         "No settings change to undo"},
        {"keep without a change",
         [](Controlled&, auto& e) {
             e.action = SettingsAction::keep;
             e.values.clear();
         },
         "No settings change to keep"},
        {"one pair out of range", [](Controlled&, auto& e) { e.values["limit"] = num(11); },
         "Unsupported setting or value: limit"},
        {"player-scope key", [](Controlled&, auto& e) { e.values["handicap"] = num(1); },
         "Unsupported setting or value: handicap"},
        {"unknown key", [](Controlled&, auto& e) { e.values["zzz"] = true; }, "Unsupported setting or value: zzz"},
    };
    for (const Case& c : cases) {
        Controlled party;
        // "mode" alone is a valid change; each case spoils it one way.
        event::ControlSettings e = party.control(SettingsAction::set, {{"mode", text("hard")}});
        c.setup(party, e);
        // Both snapshots are taken after setup, because setup may change the model itself: the
        // case one revision behind has already moved limit to 9 and created an undo entry.
        const std::vector<GameSettings> before = party.model.settings;
        const auto undo_before = party.model.settings_undo;
        expect_effects(apply_party_event(party.model, e), only_reject(c.reason));
        // This also shows that a set is all or nothing. With limit 11 beside it, the valid mode
        // "hard" is not applied either.
        EXPECT_EQ(party.model.settings, before) << c.name;
        EXPECT_EQ(party.model.settings_undo, undo_before) << c.name;
    }
}

TEST(ControlSettings, WarmSessionCounts) {
    Controlled party;
    // With no active session left, the ready warm session is the one that can admit the event.
    party.model.active_session.reset();
    party.model.warm_session = session("quiz", 3, SessionPhase::ready);
    event::ControlSettings e = party.control(SettingsAction::set, {{"limit", num(2)}});
    // control() filled in live.id, the session that was just removed, so the id has to be
    // replaced.
    e.session = party.model.warm_session->id;
    expect_effects(apply_party_event(party.model, e),
                   {effect::SettingChanged{"quiz", "limit", num(2)},
                    effect::SettingsAccepted{"quiz", party.model.warm_session->id, 1}, effect::StateChanged{}});
}

TEST(ControlSettings, SetThenUndo) {
    Controlled party;
    // Changed keys come in key order, an unchanged key gives no SettingChanged.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::set, {{"sound", false},
                                                                                      {"mode", text("easy")},
                                                                                      {"limit", num(2)}})),
                   {effect::SettingChanged{"quiz", "limit", num(2)}, effect::SettingChanged{"quiz", "sound", false},
                    party.accepted(1), effect::StateChanged{}});
    EXPECT_TRUE(record(party.model, "quiz").can_undo);
    // Only the keys of the change are kept for the undo.
    EXPECT_EQ(party.model.settings_undo.at("quiz"),
              (SettingValues{{"limit", num(5)}, {"mode", text("easy")}, {"sound", true}}));

    // An undo is a change of its own: the revision goes on from 1 to 2 and does not return to 0.
    // mode was "easy" before and after, so it gives no SettingChanged here either.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::undo)),
                   {effect::SettingChanged{"quiz", "limit", num(5)}, effect::SettingChanged{"quiz", "sound", true},
                    party.accepted(2), effect::StateChanged{}});
    const GameSettings& quiz = record(party.model, "quiz");
    EXPECT_EQ(quiz.values, (SettingValues{{"limit", num(5)}, {"mode", text("easy")}, {"sound", true}}));
    EXPECT_EQ(quiz.revision, 2u);
    EXPECT_FALSE(quiz.can_undo);
    // The undo uses up its entry, so it cannot be undone in turn to bring back limit 2.
    EXPECT_FALSE(party.model.settings_undo.contains("quiz"));
    // control() sends the current revision 2, so the refusal is about the missing change and not
    // about a stale number.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::undo)),
                   only_reject("No settings change to undo"));
}

TEST(ControlSettings, SetThenKeep) {
    Controlled party;
    apply_party_event(party.model, party.control(SettingsAction::set, {{"limit", num(2)}}));
    // Keep alters no value and so gives no SettingChanged, yet it raises the revision from 1 to 2,
    // because can_undo changes and that is part of the record.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::keep)),
                   {party.accepted(2), effect::StateChanged{}});
    EXPECT_EQ(record(party.model, "quiz").values.at("limit"), num(2));
    EXPECT_FALSE(record(party.model, "quiz").can_undo);
    EXPECT_FALSE(party.model.settings_undo.contains("quiz"));
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::keep)),
                   only_reject("No settings change to keep"));
}

// Differs from SetSetting, where repeating the current value moves nothing. Here limit is already
// 5, but the accepted set still takes the revision from 0 to 1 and opens an undo.
TEST(ControlSettings, SetOfCurrentValuesStillRaisesTheRevision) {
    Controlled party;
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::set, {{"limit", num(5)}})),
                   {party.accepted(1), effect::StateChanged{}});
    EXPECT_TRUE(record(party.model, "quiz").can_undo);
    // The same revision a second time is stale: only the first of two is carried out.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::set, {{"limit", num(6)}}, 0)),
                   only_reject("Settings changed; read the current revision and retry"));
}

TEST(ControlSettings, UndoAfterSetSettingRestoresTheWholeMap) {
    Controlled party;
    apply_party_event(party.model, party.control(SettingsAction::set, {{"mode", text("hard")}}));
    // Closes the undo for mode, so "hard" becomes part of the map that the following SetSetting
    // stores.
    apply_party_event(party.model, party.control(SettingsAction::keep));
    apply_party_event(party.model, event::SetSetting{"quiz", "limit", num(10)});
    // The revisions add up as set 1, keep 2, SetSetting 3 and undo 4. The stored map differs from
    // the current one in limit alone, so that is the one key reported, and mode stays "hard".
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::undo)),
                   {effect::SettingChanged{"quiz", "limit", num(5)}, party.accepted(4), effect::StateChanged{}});
    EXPECT_EQ(record(party.model, "quiz").values,
              (SettingValues{{"limit", num(5)}, {"mode", text("hard")}, {"sound", true}}));
}

TEST(ControlSettings, AfterARestartOnlyKeepRemains) {
    // The carry keeps can_undo but not the values to undo to.
    Controlled party;
    apply_party_event(party.model, party.control(SettingsAction::set, {{"limit", num(2)}}));
    // Removes the stored values but leaves can_undo true in the record, the state described above.
    party.model.settings_undo.clear();
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::undo)),
                   only_reject("No settings change to undo"));
    // Undo needs the stored values, while keep gets by with the flag. The refused undo did not
    // raise the revision, so keep takes it from 1 to 2.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::keep)),
                   {party.accepted(2), effect::StateChanged{}});
}

TEST(ControlSettings, RedeclarationEndsTheUndoWindow) {
    Controlled party;
    apply_party_event(party.model, party.control(SettingsAction::set, {{"limit", num(2)}}));
    // The specs are the same as before, yet declaring them again still ends the undo and raises
    // the revision from 1 to 2.
    apply_party_event(party.model, declare("quiz", quiz_specs()));
    EXPECT_EQ(record(party.model, "quiz").revision, 2u);
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::undo)),
                   only_reject("No settings change to undo"));
    // Keep is refused here, unlike after a restart, because the new declaration also clears
    // can_undo.
    expect_effects(apply_party_event(party.model, party.control(SettingsAction::keep)),
                   only_reject("No settings change to keep"));
}

}  // namespace
}  // namespace velvary::core
