/*
 * Exercises the rules that turn a connection's first message into an identity or a refusal, with
 * plain values in place of sockets. Hello text goes through read_first_hello; a game or lobby
 * hello is then judged by admit_game against an AdmissionView of what the daemon knows, and an
 * overlay hello by admit_overlay against the key. The remaining tests cover the key itself, the
 * welcome text and the reduced snapshot for the lobby. Refusal texts are compared whole, so a
 * change of wording in the daemon has to be made here too.
 */
#include "velvary/daemon/connections/admission.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velvary::daemon {
namespace {

using protocol::client::Hello;

// Leaving out the token makes a hello that carries none, as from a game started by hand.
Hello hello(ClientRole role, std::optional<std::string> game, std::optional<std::string> token = std::nullopt) {
    return Hello{role, std::move(game), std::move(token)};
}

TEST(ReadFirstHello, OnlyAHelloOpensAConnection) {
    auto ok = read_first_hello(R"({"type":"hello","role":"lobby","game":"lobby1","token":"t"})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, hello(ClientRole::lobby, "lobby1", "t"));

    auto other = read_first_hello(R"({"type":"next"})");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "first message must be hello");

    // Unreadable text ends the connection with the reader's own description.
    for (const char* text : {"not json", R"({"type":"hello"})", R"({"type":"nope"})"}) {
        // The second text has the right type but lacks its role, and the third has an unknown
        // type. Both already fail in the parser, so they must not get the message kept for a
        // readable message of another kind.
        auto bad = read_first_hello(text);
        ASSERT_FALSE(bad.has_value()) << text;
        // The expected text comes from the parser itself, so its wording can change without
        // touching this test.
        EXPECT_EQ(bad.error(), protocol::parse_client_message(text).error().text()) << text;
        EXPECT_NE(bad.error(), "first message must be hello") << text;
    }
}

// One row of the table below. A set role sends the row down the granted branch, where text and
// error are not looked at; an empty role sends it down the refused branch, where consumes is not
// looked at.
struct Case {
    const char* name;
    Hello hello;
    AdmissionView view;
    // Granted: the identity's role and whether the pending launch is taken.
    std::optional<ClientRole> role;
    // True in the rows whose hello presents the pending launch's own token; a lobby coming back on
    // its stored token takes no launch.
    bool consumes = false;
    // Refused: what the client is told and what the connection ends with.
    std::string text;
    std::string error;
    // The lobby token the verdict asks to have remembered, compared for granted and refused rows
    // alike.
    std::optional<std::string> stored_token;
};

// Several rows break two rules at once, and the refusal they expect fixes which rule is tested
// first. A lobby without an id fails on the id although its token is missing too, and a lobby
// connecting twice has its token checked before the duplicate is noticed.
TEST(AdmitGame, RulesInTheirOrder) {
    const std::string no_id = "game hello requires a game id";
    const std::string duplicate = "a process for game 'g1' is already connected";
    const std::string bad_token = "a launched process for 'g1' is expected; bad or missing launch token";
    const std::string unauthorized = "lobby requires the selected id and its launch token";
    const std::string wrong_role = "the selected replacement lobby must use the lobby role";
    const auto game = ClientRole::game;
    const auto lobby = ClientRole::lobby;
    AdmissionView connected;
    connected.already_connected = true;
    AdmissionView pending;
    pending.pending_token = "t1";
    // Holds a pending and an older stored token at once, so the rows can tell which of them
    // counts: "t1" is let in and "old" is refused.
    AdmissionView lobby_launched;
    lobby_launched.lobby_game = "g1";
    lobby_launched.pending_token = "t1";
    lobby_launched.lobby_token = "old";
    // No launch is pending here, so the stored token decides whether the lobby may return.
    AdmissionView lobby_back;
    lobby_back.lobby_game = "g1";
    lobby_back.lobby_token = "t1";
    lobby_back.lobby_api = true;
    AdmissionView lobby_back_twice = lobby_back;
    lobby_back_twice.already_connected = true;
    // Also marked as connected, so that the expected wrong-role refusal shows the role being
    // checked ahead of the duplicate.
    AdmissionView replacement;
    replacement.lobby_game = "g1";
    replacement.lobby_api = true;
    replacement.already_connected = true;
    // A lobby is selected but has not used its interface and no token is known. A game hello for
    // that id passes as an ordinary game, while a lobby hello is refused because there is nothing
    // to compare its token with.
    AdmissionView before_api;
    before_api.lobby_game = "g1";

    const std::vector<Case> cases = {
        {"game without id", hello(game, {}), {}, {}, false, no_id, "game hello without game id", {}},
        {"lobby without id", hello(lobby, {}), lobby_launched, {}, false, no_id, "game hello without game id", {}},
        {"started by hand", hello(game, "g1"), {}, game, false, {}, {}, {}},
        {"started by hand with a token", hello(game, "g1", "x"), {}, game, false, {}, {}, {}},
        {"already connected", hello(game, "g1"), connected, {}, false, duplicate, "duplicate game connection", {}},
        {"wrong launch token", hello(game, "g1", "t2"), pending, {}, false, bad_token, "bad launch token", {}},
        {"missing launch token", hello(game, "g1"), pending, {}, false, bad_token, "bad launch token", {}},
        {"launched", hello(game, "g1", "t1"), pending, game, true, {}, {}, {}},
        {"lobby id as a game once the lobby spoke", hello(game, "g1"), replacement, {}, false, wrong_role,
         "incorrect lobby role", {}},
        {"lobby id as a game before", hello(game, "g1"), before_api, game, false, {}, {}, {}},
        {"launched lobby", hello(lobby, "g1", "t1"), lobby_launched, lobby, true, {}, {}, "t1"},
        {"the pending token wins over the stored one", hello(lobby, "g1", "old"), lobby_launched, {}, false,
         unauthorized, "unauthorized lobby", {}},
        {"lobby back with its token", hello(lobby, "g1", "t1"), lobby_back, lobby, false, {}, {}, "t1"},
        {"lobby back with another token", hello(lobby, "g1", "t2"), lobby_back, {}, false, unauthorized,
         "unauthorized lobby", {}},
        {"lobby back without a token", hello(lobby, "g1"), lobby_back, {}, false, unauthorized, "unauthorized lobby",
         {}},
        {"lobby that is not the selected one", hello(lobby, "g2", "t1"), lobby_back, {}, false, unauthorized,
         "unauthorized lobby", {}},
        {"lobby with none selected", hello(lobby, "g1", "t1"), pending, {}, false, unauthorized,
         "unauthorized lobby", {}},
        {"lobby with nothing to check against", hello(lobby, "g1", "t1"), before_api, {}, false, unauthorized,
         "unauthorized lobby", {}},
        // The lobby check passed, so its token stays remembered.
        {"lobby twice", hello(lobby, "g1", "t1"), lobby_back_twice, {}, false, duplicate,
         "duplicate game connection", "t1"},
    };
    for (const auto& c : cases) {
        auto verdict = admit_game(c.hello, c.view);
        // Compared before the branches, since a refusal can store a token as well: "lobby twice"
        // is refused and still expects "t1".
        EXPECT_EQ(verdict.store_lobby_token, c.stored_token) << c.name;
        if (c.role) {
            auto* granted = std::get_if<AdmissionGranted>(&verdict.outcome);
            // The message is evaluated just when the check fails, and then shows why the daemon
            // refused.
            ASSERT_NE(granted, nullptr) << c.name << ": " << std::get<AdmissionRefused>(verdict.outcome).text;
            EXPECT_EQ(granted->identity.role, *c.role) << c.name;
            // Reading the id is fine here because every granted row names a game.
            EXPECT_EQ(granted->identity.game, *c.hello.game) << c.name;
            EXPECT_FALSE(granted->identity.web_server) << c.name;
            EXPECT_EQ(granted->consumes_pending_launch, c.consumes) << c.name;
        } else {
            auto* refused = std::get_if<AdmissionRefused>(&verdict.outcome);
            ASSERT_NE(refused, nullptr) << c.name;
            EXPECT_EQ(refused->text, c.text) << c.name;
            EXPECT_EQ(refused->error, c.error) << c.name;
        }
    }
}

// A wrong token refuses nobody: admit_overlay returns an identity in either case, and the key
// decides whether it counts as the web server.
TEST(AdmitOverlay, OnlyTheKeyMakesTheWebServer) {
    const auto key = OverlayKey::from_text("0123456789abcdef");
    struct Case {
        std::optional<std::string> token;
        bool web_server;
    };
    // The near misses differ in the case of the last letter, by one character less and by one
    // more, so a comparison that ignores case or stops at a prefix would fail.
    const std::vector<Case> cases = {
        {"0123456789abcdef", true},   {std::nullopt, false}, {"", false},
        {"0123456789abcdeF", false},  {"0123456789abcde", false}, {"0123456789abcdef0", false},
    };
    for (const auto& c : cases) {
        auto identity = admit_overlay(7, hello(ClientRole::overlay, "g1", c.token), key);
        EXPECT_EQ(identity, ConnectionIdentity::for_overlay(7, c.web_server)) << c.token.value_or("(none)");
        // The hello named g1, but an overlay's identity must not take over a game from it.
        EXPECT_TRUE(identity.game.empty());
    }
    // A key that is empty opens nothing.
    auto empty = OverlayKey::from_text("");
    EXPECT_FALSE(admit_overlay(1, hello(ClientRole::overlay, {}, ""), empty).web_server);
}

TEST(OverlayKey, RandomPerRun) {
    const auto a = OverlayKey::random();
    const auto b = OverlayKey::random();
    // 64 hex digits can hold 256 bits, so two equal keys below would point to a fixed or reused
    // value, not to chance.
    EXPECT_EQ(a.reveal().size(), 64u);
    EXPECT_EQ(a.reveal().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.reveal(), b.reveal());
    EXPECT_TRUE(a.matches(a.reveal()));
    EXPECT_FALSE(a.matches(b.reveal()));
}

TEST(OverlayKey, NeverPassedOnToGames) {
    std::vector<std::pair<std::string, std::string>> env{
        {"VELVARY_LOBBY_API", "1"}, {"VELVARY_OVERLAY_KEY", "leak"}, {"HOME", "/tmp"}};
    std::vector<std::string> removed{"OTHER"};
    withhold_overlay_key(env, removed);
    // The second call finds the variable gone and its name already listed; it must leave both
    // lists as they are, without a second entry.
    withhold_overlay_key(env, removed);
    EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"VELVARY_LOBBY_API", "1"}, {"HOME", "/tmp"}}));
    EXPECT_EQ(removed, (std::vector<std::string>{"OTHER", "VELVARY_OVERLAY_KEY"}));
}

// Fills the parts the lobby view drops (launch, root, activity) next to parts it must keep, such
// as the title, the entry page and the open overlay, so that dropping too little or too much
// shows.
protocol::PartySnapshot full_snapshot() {
    protocol::PartySnapshot snapshot;
    protocol::GameMeta meta;
    meta.id = "g1";
    meta.title = "Quiz";
    meta.launch = protocol::LaunchSpec{};
    meta.launch->command = "/games/quiz";
    snapshot.library.push_back(meta);
    snapshot.companions.push_back({"g1", "index.html", "C:\\games\\quiz\\phone", std::nullopt});
    snapshot.activity.push_back({1, 2, protocol::ActivityKind::joined, "Ann joined", std::nullopt});
    snapshot.connected_games = {"g1"};
    snapshot.overlay_open = true;
    return snapshot;
}

TEST(Welcome, CarriesVersionsAndTheStoreAgentOnlyWhenGiven) {
    const auto text = welcome_text(full_snapshot(), "agent-7");
    // Pins the order of the first members in the raw text, which the parsed comparison below
    // cannot see.
    EXPECT_TRUE(text.starts_with(R"({"type":"welcome","protocol_version":1,"party":{)")) << text;
    auto parsed = protocol::parse_server_message(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    const auto& welcome = std::get<protocol::server::Welcome>(*parsed);
    EXPECT_EQ(welcome.protocol_version, 1u);
    EXPECT_EQ(welcome.godot_sdk, 7u);
    EXPECT_EQ(welcome.store_agent, "agent-7");
    EXPECT_EQ(welcome.party, full_snapshot());

    const auto bare = welcome_text(full_snapshot(), std::nullopt);
    EXPECT_EQ(bare.find("store_agent"), std::string::npos);
    // Without a store agent the SDK version is the last member, so the closing brace follows it
    // directly.
    EXPECT_NE(bare.find(R"(,"godot_sdk":7})"), std::string::npos) << bare;
}

TEST(LobbySnapshotView, DropsLaunchSpecsRootsAndTheRoomLog) {
    const auto full = full_snapshot();
    const auto view = lobby_snapshot_view(full);
    ASSERT_EQ(view.library.size(), 1u);
    EXPECT_FALSE(view.library[0].launch.has_value());
    EXPECT_EQ(view.library[0].title, "Quiz");
    ASSERT_EQ(view.companions.size(), 1u);
    EXPECT_FALSE(view.companions[0].root.has_value());
    EXPECT_EQ(view.companions[0].entry, "index.html");
    EXPECT_TRUE(view.activity.empty());
    // Everything else unchanged.
    auto expected = full;
    // Removing the same three things from the full snapshot lets one comparison cover the fields
    // not checked by name above, such as connected_games.
    expected.library[0].launch.reset();
    expected.companions[0].root.reset();
    expected.activity.clear();
    EXPECT_EQ(view, expected);
}

}  // namespace
}  // namespace velvary::daemon
