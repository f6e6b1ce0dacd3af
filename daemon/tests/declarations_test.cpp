/*
 * Feeds client messages from a game, a lobby or an overlay to decide_declaration and compares the
 * whole outcome: either the refusal text or the DeclarationSteps to carry out. Deciding and
 * changing are separate: a decision only describes the change, and the tables in Fixture move on
 * when a test hands that change to apply_declaration_change. Tests otherwise write the tables, the
 * connected set and the snapshot directly to reach the state they need. The last test follows
 * declarations from being made, through replacement, to being forgotten.
 */
#include "velvary/daemon/declarations/declarations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velvary::daemon {
namespace {

namespace c = protocol::client;
namespace s = protocol::server;
using protocol::ClientMessage;

// The text must be a valid UUID, as the parse result is dereferenced without a check.
json::Uuid uuid(const char* text) { return *json::Uuid::parse(text); }
const json::Uuid ann_id = uuid("00000000-0000-0000-0000-0000000000a1");
// Never added to the snapshot's players, so a message naming this id is well formed yet meets
// unknown_player.
const json::Uuid stranger = uuid("00000000-0000-0000-0000-0000000000ff");

// One sender of each kind. The game's name is also the key its declarations are stored under, so
// it has to match the "quiz" used in the fixture.
const auto quiz = ConnectionIdentity::for_game("quiz");
const auto lobby = ConnectionIdentity::for_lobby("lobby");
const auto web = ConnectionIdentity::for_overlay(7, true);

// Counts pieces, not bytes: repeat("é", 1500) is 1500 characters but 3000 bytes in UTF-8, which
// matters where a limit counts one or the other.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The daemon's state as a decision sees it. It starts with Ann as the one player, quiz in the
// library and connected, nothing declared and no session.
struct Fixture {
    GameCommandsTable commands;
    GameActionsTable actions;
    CompanionsTable companions;
    protocol::PartySnapshot snapshot;
    std::set<std::string> connected{"quiz"};

    Fixture() {
        protocol::Player ann;
        ann.id = ann_id;
        ann.name = "Ann";
        snapshot.players.push_back(ann);
        protocol::GameMeta meta;
        meta.id = "quiz";
        // Unlike the id, so a log line shows which of the two was used.
        meta.title = "Space Race";
        snapshot.library.push_back(meta);
    }
    // The callback captures this and reads the connected set when called, so the view must not
    // outlive the fixture. A new one is built for each decision.
    DeclarationView view() const {
        return {commands, actions, snapshot, [this](const std::string& g) { return connected.contains(g); }};
    }
    std::expected<DeclarationSteps, std::string> decide(ClientMessage m, const ConnectionIdentity& sender) const {
        return decide_declaration(m, sender, view());
    }
    // Sets no more than the session's game and replaces any earlier session. The game need not be
    // connected or in the library, which lets a test play "cards".
    void play(std::string game) {
        protocol::SessionInfo session;
        session.game = std::move(game);
        snapshot.active_session = session;
    }
    // Writes the table directly, past the checks a DeclareActions message would go through.
    void declare_jump() {
        actions["quiz"] = protocol::GameActions{"quiz", {{"jump", "Jump", std::nullopt, false}}};
    }
};

// A failed ASSERT leaves this helper only, not the test that called it, so callers must not go on
// to read a value from the result.
void expect_refused(const std::expected<DeclarationSteps, std::string>& result, std::string_view text) {
    ASSERT_FALSE(result.has_value()) << "expected refusal " << text;
    EXPECT_EQ(result.error(), text);
}

TEST(DeclareCommands, LimitsAndSender) {
    struct Case {
        const char* name;
        ConnectionIdentity sender;
        c::DeclareCommands message;
        // Empty means the message must be accepted.
        std::optional<std::string_view> refusal;
    };
    // Twenty examples of 200 bytes make 4000 bytes together, so the byte limit holds for each
    // example and not for their sum.
    const std::vector<std::string> twenty(20, repeat("e", 200));
    // One-byte examples, so the count alone can cause the refusal.
    std::vector<std::string> twenty_one(21, "e");
    const std::vector<Case> cases = {
        {"largest accepted", quiz, {repeat("d", 2000), twenty, repeat("m", 1024)}, std::nullopt},
        {"empty accepted", quiz, {"", {}, std::nullopt}, std::nullopt},
        {"description 2001 bytes", quiz, {repeat("d", 2001), {}, std::nullopt}, declaration_refusal::commands_too_long},
        {"21 examples", quiz, {"d", twenty_one, std::nullopt}, declaration_refusal::commands_too_long},
        {"201-byte example", quiz, {"d", {"ok", repeat("e", 201)}, std::nullopt},
         declaration_refusal::commands_too_long},
        {"1025-byte mcp", quiz, {"d", {}, repeat("m", 1025)}, declaration_refusal::commands_too_long},
        {"from the lobby", lobby, {"d", {}, std::nullopt}, refusal::only_games_answer_requests},
        {"from an overlay", web, {"d", {}, std::nullopt}, refusal::only_games_answer_requests},
    };
    Fixture f;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto result = f.decide(tc.message, tc.sender);
        if (tc.refusal) {
            expect_refused(result, *tc.refusal);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        DeclarationSteps expected;
        // The message carries no game id; the one in the change comes from the sending connection.
        expected.change = declare::SetCommands{{"quiz", tc.message.description, tc.message.examples, tc.message.mcp}};
        expected.broadcast = true;
        EXPECT_EQ(*result, expected);
    }
}

// An overlong result is shortened and still delivered, where an overlong declaration is refused.
TEST(CommandResult, FansOutToOverlaysCutToThousandCharacters) {
    Fixture f;
    // Two-byte characters: the cut counts characters, not bytes.
    auto result = f.decide(c::CommandResult{"r1", true, repeat("é", 1500)}, quiz);
    ASSERT_TRUE(result.has_value());
    DeclarationSteps expected;
    // 1500 characters of two bytes come out as 1000 characters, or 2000 bytes; a cut at 1000 bytes
    // would leave 500. Only the delivery is set: a result changes no table and causes no
    // broadcast.
    expected.delivery = ToOverlays{s::CommandResult{"quiz", "r1", true, repeat("é", 1000)}};
    EXPECT_EQ(*result, expected);

    expect_refused(f.decide(c::CommandResult{"r1", true, "x"}, lobby), refusal::only_games_answer_requests);
    expect_refused(f.decide(c::CommandResult{"r1", true, "x"}, web), refusal::only_games_answer_requests);
}

TEST(GameCommand, ChecksInOrder) {
    struct Case {
        const char* name;
        ConnectionIdentity sender;
        c::GameCommand message;
        std::string_view refusal;
    };
    // Each case spoils one thing and keeps the rest valid, so the refusal names its cause. The
    // blank text mixes in U+3000, a space outside ASCII, so trimming ASCII spaces alone would let
    // it through.
    const std::vector<Case> cases = {
        {"from a game", quiz, {"quiz", ann_id, "r1", "hi"}, refusal::only_web_server_commands},
        {"from the lobby", lobby, {"quiz", ann_id, "r1", "hi"}, refusal::only_web_server_commands},
        {"empty id", web, {"quiz", ann_id, "", "hi"}, declaration_refusal::invalid_game_command},
        {"65-byte id", web, {"quiz", ann_id, repeat("i", 65), "hi"}, declaration_refusal::invalid_game_command},
        {"only spaces", web, {"quiz", ann_id, "r1", " \t\u3000 "}, declaration_refusal::invalid_game_command},
        {"501 bytes", web, {"quiz", ann_id, "r1", repeat("t", 501)}, declaration_refusal::invalid_game_command},
        {"never declared", web, {"cards", ann_id, "r1", "hi"}, declaration_refusal::no_requests},
        {"unknown player", web, {"quiz", stranger, "r1", "hi"}, declaration_refusal::unknown_player},
    };
    Fixture f;
    // Connected but without an entry in commands, so the missing declaration is what gets refused.
    f.connected.insert("cards");
    f.commands["quiz"] = protocol::GameCommands{"quiz", "answers", {}, std::nullopt};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        expect_refused(f.decide(tc.message, tc.sender), tc.refusal);
    }
}

TEST(GameCommand, ForwardedUnchangedOrDroppedWithoutConnection) {
    Fixture f;
    f.commands["quiz"] = protocol::GameCommands{"quiz", "answers", {}, std::nullopt};
    // The longest id and text that pass, 64 and 500 bytes; the test above refuses 65 and 501.
    const c::GameCommand message{"quiz", ann_id, repeat("i", 64), repeat("t", 500)};

    auto result = f.decide(message, web);
    ASSERT_TRUE(result.has_value()) << result.error();
    DeclarationSteps expected;
    expected.delivery = ToGame{"quiz", s::GameCommand{"quiz", ann_id, message.id, message.text}};
    EXPECT_EQ(*result, expected);

    // The declaration stays in the table while the connection goes, so the message passes the
    // checks and has nowhere to go.
    f.connected.clear();
    result = f.decide(message, web);
    ASSERT_TRUE(result.has_value());
    // Success with nothing to do, not a refusal. TriggerAction differs here: it answers
    // not_connected.
    EXPECT_EQ(*result, DeclarationSteps{});
}

protocol::GameAction action(std::string key, std::string label, std::optional<std::string> description = {}) {
    return {std::move(key), std::move(label), std::move(description), false};
}

TEST(DeclareActions, Validation) {
    struct Case {
        const char* name;
        std::vector<protocol::GameAction> actions;
        bool accepted;
    };
    // Both lists hold valid actions with distinct keys and differ by one entry, so only the count
    // separates them.
    std::vector<protocol::GameAction> twelve, thirteen;
    for (int i = 0; i < 12; ++i) twelve.push_back(action("a" + std::to_string(i), "A"));
    thirteen = twelve;
    thirteen.push_back(action("last", "Last"));
    // The label limit counts characters: 40 of three bytes each, 120 bytes, pass while 41 plain
    // letters fail. Key and description are limited in bytes. One bad action refuses the whole
    // list.
    const std::vector<Case> cases = {
        {"twelve", twelve, true},
        {"thirteen", thirteen, false},
        {"key letters digits dash underscore", {action("Jump-2_x", "Jump")}, true},
        {"key of 64 bytes", {action(repeat("k", 64), "Jump")}, true},
        {"key of 65 bytes", {action(repeat("k", 65), "Jump")}, false},
        {"empty key", {action("", "Jump")}, false},
        {"key with a full stop", {action("a.b", "Jump")}, false},
        {"key with a space", {action("a b", "Jump")}, false},
        {"blank label", {action("jump", " \u2003")}, false},
        {"41-character label", {action("jump", repeat("l", 41))}, false},
        {"40 three-byte characters", {action("jump", repeat("語", 40))}, true},
        {"300-byte description", {action("jump", "Jump", repeat("d", 300))}, true},
        {"301-byte description", {action("jump", "Jump", repeat("d", 301))}, false},
        {"one bad among good", {action("jump", "Jump"), action("x y", "Bad")}, false},
        {"duplicate keys are not checked", {action("jump", "Jump"), action("jump", "Again")}, true},
    };
    Fixture f;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto result = f.decide(c::DeclareActions{tc.actions}, quiz);
        if (!tc.accepted) {
            expect_refused(result, declaration_refusal::invalid_actions);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        DeclarationSteps expected;
        // The list is kept as sent, duplicates included; which of two equal keys a press picks is
        // settled when it is triggered.
        expected.change = declare::SetActions{{"quiz", tc.actions}};
        expected.broadcast = true;
        EXPECT_EQ(*result, expected);
    }
}

TEST(DeclareActions, EmptyListRemovesAndOnlyGamesDeclare) {
    Fixture f;
    // Decided while nothing is declared yet: the removal and the broadcast are returned all the
    // same.
    auto result = f.decide(c::DeclareActions{}, quiz);
    ASSERT_TRUE(result.has_value());
    DeclarationSteps expected;
    expected.change = declare::RemoveActions{"quiz"};
    expected.broadcast = true;
    EXPECT_EQ(*result, expected);

    // Declared after the decision and before the change is applied, so there is an entry for the
    // removal to take out.
    f.declare_jump();
    apply_declaration_change(std::move(*result->change), f.commands, f.actions, f.companions);
    EXPECT_FALSE(f.actions.contains("quiz"));

    expect_refused(f.decide(c::DeclareActions{}, lobby), refusal::only_games_declare_actions);
    expect_refused(f.decide(c::DeclareActions{}, web), refusal::only_games_declare_actions);
}

TEST(TriggerAction, ChecksInOrder) {
    struct Case {
        const char* name;
        // Puts a fresh fixture into the state the case needs, as these refusals depend on the
        // session and connections as well as the message.
        std::function<void(Fixture&)> setup;
        ConnectionIdentity sender;
        c::TriggerAction message;
        std::string_view refusal;
    };
    // Everything a press needs: the action declared and quiz being played, with quiz connected and
    // Ann present from the fixture. Cases built on it then fail for their one difference.
    auto ready = [](Fixture& f) {
        f.declare_jump();
        f.play("quiz");
    };
    const std::vector<Case> cases = {
        {"from a game", ready, quiz, {"quiz", ann_id, "jump"}, refusal::only_web_server_commands},
        {"from the lobby", ready, lobby, {"quiz", ann_id, "jump"}, refusal::only_web_server_commands},
        {"no declaration", [](Fixture& f) { f.play("quiz"); }, web, {"quiz", ann_id, "jump"},
         declaration_refusal::no_such_action},
        {"key differs in case", ready, web, {"quiz", ann_id, "Jump"}, declaration_refusal::no_such_action},
        {"another game is played",
         [](Fixture& f) {
             f.declare_jump();
             f.play("cards");
         },
         web, {"quiz", ann_id, "jump"}, declaration_refusal::not_being_played},
        {"nothing is played", [](Fixture& f) { f.declare_jump(); }, web, {"quiz", ann_id, "jump"},
         declaration_refusal::not_being_played},
        {"unknown player", ready, web, {"quiz", stranger, "jump"}, declaration_refusal::unknown_player},
        {"not connected",
         [&](Fixture& f) {
             ready(f);
             f.connected.clear();
         },
         web, {"quiz", ann_id, "jump"}, declaration_refusal::not_connected},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new fixture for each case, or one that clears the connections or plays another game
        // would spoil those after it.
        Fixture f;
        tc.setup(f);
        expect_refused(f.decide(tc.message, tc.sender), tc.refusal);
    }
}

TEST(TriggerAction, PressReachesTheGameAndTheRoomLog) {
    struct Case {
        const char* name;
        bool in_library;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"titled game", true, "Ann: Jump (Space Race)"},
        {"game missing from the library", false, "Ann: Jump (quiz)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Fixture f;
        // Without a library entry there is no title, and the log line falls back to the game's id.
        if (!tc.in_library) f.snapshot.library.clear();
        // The first of two actions with the same key is the one pressed.
        f.actions["quiz"] = protocol::GameActions{"quiz", {action("jump", "Jump"), action("jump", "Leap")}};
        f.play("quiz");
        auto result = f.decide(c::TriggerAction{"quiz", ann_id, "jump"}, web);
        ASSERT_TRUE(result.has_value()) << result.error();
        DeclarationSteps expected;
        // The game is told the key and the player. Both actions share that key, so only the label
        // in the log line, "Jump" and not "Leap", proves the first was picked.
        expected.delivery = ToGame{"quiz", s::ActionTriggered{"jump", ann_id}};
        expected.room_log = core::ActivityLine{protocol::ActivityKind::action, tc.text, "quiz", std::nullopt};
        // A press adds a line to the room log and is broadcast, while a forwarded GameCommand sets
        // neither.
        expected.broadcast = true;
        EXPECT_EQ(*result, expected);
    }
}

TEST(Declarations, ReplacedByLaterOnesAndGoneWithTheConnection) {
    Fixture f;
    f.declare_jump();
    f.play("quiz");
    auto first = f.decide(c::DeclareCommands{"first", {}, std::nullopt}, quiz);
    apply_declaration_change(std::move(*first->change), f.commands, f.actions, f.companions);
    auto second = f.decide(c::DeclareCommands{"second", {"x"}, std::nullopt}, quiz);
    apply_declaration_change(std::move(*second->change), f.commands, f.actions, f.companions);
    // The second declaration replaced the first whole, examples included, instead of adding to it.
    ASSERT_EQ(f.commands.size(), 1u);
    EXPECT_EQ(f.commands.at("quiz"), (protocol::GameCommands{"quiz", "second", {"x"}, std::nullopt}));

    // A second game's entry, to show that forgetting quiz leaves other games' declarations in
    // place.
    f.commands["cards"] = protocol::GameCommands{"cards", "", {}, std::nullopt};
    f.companions["quiz"] = protocol::CompanionScreen{"quiz", "index.html", "/games/quiz", std::nullopt};
    forget_game_declarations("quiz", f.commands, f.actions, f.companions);
    EXPECT_FALSE(f.commands.contains("quiz"));
    EXPECT_TRUE(f.commands.contains("cards"));
    EXPECT_TRUE(f.actions.empty());
    EXPECT_TRUE(f.companions.empty());

    // The session, the connection and Ann are all still there, so both refusals come from the
    // emptied tables alone.
    expect_refused(f.decide(c::GameCommand{"quiz", ann_id, "r1", "hi"}, web), declaration_refusal::no_requests);
    expect_refused(f.decide(c::TriggerAction{"quiz", ann_id, "jump"}, web), declaration_refusal::no_such_action);
}

}  // namespace
}  // namespace velvary::daemon
