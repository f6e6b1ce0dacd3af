// A party played over the real daemon: a test overlay, a game the test says
// hello for by hand, a lobby speaking with its launch token. Who may send
// what, the snapshot in its two forms and the room log as people read it.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::PartySnapshot;
using protocol::ServerMessage;

// Handed to the daemon through VELVARY_OVERLAY_KEY and brought back as the hello token by
// web_server(). The two uses must stay the same text, or the web server connection would count as
// an ordinary overlay.
constexpr std::string_view overlay_key = "flow-test-overlay-key";

// An empty result stands for two things: no line came within the timeout, or a line came that does
// not parse. The second also fails the test at once, so loops over this function may simply end on
// an empty result.
std::optional<ServerMessage> next_message(LineClient& client, std::chrono::milliseconds timeout = 10000ms) {
    auto line = client.read_line(timeout);
    if (!line) return std::nullopt;
    auto message = protocol::parse_server_message(*line);
    EXPECT_TRUE(message.has_value()) << *line;
    if (!message) return std::nullopt;
    return std::move(*message);
}

// Takes the very next message and skips nothing, so a snapshot or frame arriving in between fails
// the test. Use it where the order of messages is itself part of what is tested. On a mismatch the
// caller gets an empty M and goes on, since a function that returns a value cannot use the ASSERT
// macros.
template <class M>
M expect_next(LineClient& client) {
    auto message = next_message(client);
    EXPECT_TRUE(message.has_value()) << "nothing arrived";
    if (!message) return M{};
    auto* m = std::get_if<M>(&*message);
    EXPECT_NE(m, nullptr) << protocol::server_message_to_json(*message);
    return m ? std::move(*m) : M{};
}

// Reads snapshots until one shows what the test waits for.
PartySnapshot wait_for_party(LineClient& client, const std::function<bool(const PartySnapshot&)>& shows) {
    // The ten seconds count for each message, not for the whole wait. Whatever is read here is
    // gone for later calls: messages of other kinds, errors among them, are dropped, and so are
    // snapshots that do not match. Wait for changes in the order they happen.
    while (auto message = next_message(client)) {
        if (auto* state = std::get_if<protocol::server::PartyState>(&*message)) {
            if (shows(state->party)) return state->party;
        }
    }
    // The caller goes on with an empty snapshot after this failure, so tests check sizes with
    // ASSERT before they index into the result.
    ADD_FAILURE() << "the party never showed it";
    return {};
}

// The type tags of what arrives within a moment (controller frames, which
// flow all the time, left out).
std::vector<std::string> tags_for_a_moment(LineClient& client) {
    std::vector<std::string> out;
    // One window of 500 ms for all messages together. Each read gets what is left of it: after a
    // message at 180 ms the next read waits at most 320 ms.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        auto message = next_message(client, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
        if (!message) break;
        if (std::holds_alternative<protocol::server::ControllerFrame>(*message)) continue;
        std::string text = protocol::server_message_to_json(*message);
        // The 8 is the length of the searched text, from its opening quote to the quote before the
        // value. In {"type":"party_state"} the search hits at 1, so start is 9, the closing quote
        // is at 20, and the 11 characters between are the tag. The first hit has to be the
        // message's own tag, not one of a nested object.
        auto start = text.find(R"("type":")") + 8;
        out.push_back(text.substr(start, text.find('"', start) - start));
    }
    return out;
}

// Keeps the order of the snapshot, which has the oldest entry first and the newest last.
std::vector<std::string> activity_texts(const PartySnapshot& party) {
    std::vector<std::string> out;
    for (const auto& entry : party.activity) out.push_back(entry.text);
    return out;
}

// Compares whole entries, not parts of them: "Annie left" is not found by searching for "Annie".
// Spacing and the game's title must match too.
bool has_text(const PartySnapshot& party, const std::string& text) {
    auto texts = activity_texts(party);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Builds the exact line the daemon is expected to send, field order included. The text goes in as
// it is, without JSON escaping, so it suits texts free of double quotes and backslashes; the
// single quotes around a game id need none.
std::string error_line(std::string_view text) { return R"({"type":"error","message":")" + std::string(text) + "\"}"; }

// The next error line, past any snapshots still on their way.
std::string next_error(LineClient& client) {
    // Looks at the raw line, so the type has to be its first field. The whole line is returned for
    // comparison with error_line(). If the lines run out, the text returned below has no braces
    // and so equals no error line, which makes the caller's check fail with a readable reason.
    while (auto line = client.read_line()) {
        if (line->starts_with(R"({"type":"error")")) return *line;
    }
    return "no error arrived";
}

// One daemon with its own directory, shelf and port for each test, plus helpers that connect to it
// in each role. Members are destroyed in reverse order, so the daemon goes before the directory it
// works in; keep dir declared first.
struct Night {
    TempDir dir;
    // Optional because the daemon can start only after the constructor's body has put the
    // environment together.
    std::optional<DaemonProcess> daemon;
    std::uint16_t port = 0;

    // A shelf of hand-started games and no lobby.
    explicit Night(const std::string& shelf = R"([{"id":"board","title":"Board Night"},{"id":"quiz","title":"Quiz"}])",
                   std::vector<std::pair<std::string, std::string>> env = {{"VELVARY_NO_LOBBY_WATCH", ""}}) {
        // Adds to the given environment. A test that passes its own list replaces the default one,
        // so it must name VELVARY_NO_LOBBY_WATCH again if it wants no lobby.
        env.emplace_back("VELVARY_LIBRARY", write_shelf(dir.path, shelf).string());
        env.emplace_back("VELVARY_OVERLAY_KEY", std::string(overlay_key));
        daemon.emplace(dir.path, DaemonRun{env});
        // A daemon that reports no port gives 0 here, and the next line fails with the daemon's
        // own errors as the explanation. EXPECT is used because ASSERT cannot return from a
        // constructor.
        port = daemon->wait_port().value_or(0);
        EXPECT_NE(port, 0) << daemon->errors();
    }

    // A bare connection that has said nothing yet. Tests of refused hellos start from here, as
    // hello() below expects to be admitted.
    LineClient connect() {
        auto client = LineClient::connect(port);
        EXPECT_TRUE(client.has_value());
        return std::move(*client);
    }
    // An admitted connection, its welcome read.
    std::pair<LineClient, protocol::server::Welcome> hello(const std::string& hello_line) {
        // The welcome must be the first line back, so a refused hello fails here and shows the
        // refusal. With the welcome taken off the stream, the next read gives whatever the daemon
        // sends after admission.
        LineClient client = connect();
        EXPECT_TRUE(client.send_line(hello_line));
        auto welcome = expect_next<protocol::server::Welcome>(client);
        return {std::move(client), std::move(welcome)};
    }
    LineClient overlay() { return hello(R"({"type":"hello","role":"overlay"})").first; }
    // The same role as overlay(); the key in the token is all that sets the two hellos apart.
    LineClient web_server() {
        return hello(R"({"type":"hello","role":"overlay","token":")" + std::string(overlay_key) + "\"}").first;
    }
    // A game started by hand, with no token. It fits ids the daemon has not launched itself; for a
    // launched one use game_with_token().
    LineClient game(const std::string& id) { return hello(R"({"type":"hello","role":"game","game":")" + id + "\"}").first; }
    LineClient game_with_token(const std::string& id, const std::string& token) {
        return hello(R"({"type":"hello","role":"game","game":")" + id + R"(","token":")" + token + "\"}").first;
    }
};

// Walks one session from join to leave, with the overlay watching by snapshots and the game
// answering by hand. Ann joins before the game says hello, so both the welcome and the prepare
// message must already carry her.
TEST(PartyFlow, AnOverlayAndAHandStartedGamePlayARound) {
    Night night;
    LineClient overlay = night.overlay();

    ASSERT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
    auto party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.size() == 1; });
    ASSERT_EQ(party.players.size(), 1u);
    const std::string ann = party.players[0].id.to_string();
    // The complete log, not a search in it: the overlay's own arrival leaves no entry.
    EXPECT_EQ(activity_texts(party), std::vector<std::string>{"Ann joined"});

    // The game's welcome is its own view; the party then prepares it.
    auto [board, welcome] = night.hello(R"({"type":"hello","role":"game","game":"board"})");
    EXPECT_EQ(welcome.protocol_version, 1u);
    EXPECT_EQ(welcome.godot_sdk, 7u);
    EXPECT_EQ(welcome.store_agent, std::nullopt);
    // The overlay has already seen "Ann joined" by now, so the empty list shows that the room log
    // is left out of a game's view, not that there was nothing in it.
    EXPECT_TRUE(welcome.party.activity.empty());
    ASSERT_EQ(welcome.party.players.size(), 1u);
    // The daemon is another process and its output arrives in its own time, so the line is waited
    // for and not looked up once. It says launched=false because the test, not the daemon, brought
    // this game.
    EXPECT_TRUE(wait_until([&] {
        return night.daemon->output().find("game connected game=board launched=false") != std::string::npos;
    })) << night.daemon->output();
    auto prepare = expect_next<protocol::server::Prepare>(board);
    EXPECT_EQ(prepare.game, "board");
    ASSERT_EQ(prepare.players.size(), 1u);
    EXPECT_EQ(prepare.players[0].name, "Ann");
    // The id given in prepare names the session from here on: ready, room_log and finished below
    // all send it back.
    const std::string session = prepare.session.to_string();
    // A prepared session shows up as warm first. It becomes the active one only after the game's
    // ready, which is sent below.
    party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.warm_session.has_value(); });
    EXPECT_EQ(party.warm_session->game, "board");

    ASSERT_TRUE(board.send_line(R"({"type":"ready","session":")" + session + "\"}"));
    // Start must be the next message the game gets after its ready, and it must name the session
    // that was prepared.
    EXPECT_EQ(expect_next<protocol::server::Start>(board).session, prepare.session);
    party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.active_session.has_value(); });
    EXPECT_EQ(party.active_session->game, "board");
    EXPECT_TRUE(has_text(party, "Started Board Night")) << ::testing::PrintToString(activity_texts(party));

    // The game being played writes to the room log.
    ASSERT_TRUE(board.send_line(R"({"type":"room_log","session":")" + session + R"(","text":"Ann  takes the lead"})"));
    // The game sent two spaces after "Ann" and the log shows one, so the daemon tidies the text
    // before it is stored. has_text() compares exactly, which makes the single space part of the
    // test.
    party = wait_for_party(overlay, [](const PartySnapshot& p) { return has_text(p, "Ann takes the lead"); });
    EXPECT_EQ(party.activity.back().kind, protocol::ActivityKind::game);
    EXPECT_EQ(party.activity.back().game, "board");

    ASSERT_TRUE(board.send_line(R"({"type":"finished","session":")" + session + "\"}"));
    // One finished message ends a round, not the session: the vote opens while the session id
    // stays in use.
    party = wait_for_party(overlay, [](const PartySnapshot& p) { return has_text(p, "Round 1 over in Board Night"); });
    EXPECT_TRUE(party.vote.open);
    // The same message with the same session counts again, as round 2. No new prepare or ready is
    // needed in between.
    ASSERT_TRUE(board.send_line(R"({"type":"finished","session":")" + session + "\"}"));
    wait_for_party(overlay, [](const PartySnapshot& p) { return has_text(p, "Round 2 over in Board Night"); });

    // Nothing of the broadcast reaches the game.
    for (const auto& tag : tags_for_a_moment(board)) EXPECT_NE(tag, "party_state");

    // Rename and leave, as the room log tells them.
    ASSERT_TRUE(overlay.send_line(R"({"type":"rename_player","player_id":")" + ann + R"(","name":"Annie"})"));
    wait_for_party(overlay, [](const PartySnapshot& p) { return has_text(p, "Ann is now Annie"); });
    ASSERT_TRUE(overlay.send_line(R"({"type":"leave_party","player_id":")" + ann + "\"}"));
    party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.empty(); });
    // The log uses the name held at the moment of leaving, so the rename must have reached it.
    EXPECT_TRUE(has_text(party, "Annie left"));
    auto kinds = party.activity;
    // The join is still the oldest entry after the start, the game's line, two rounds, the rename
    // and the departure.
    EXPECT_EQ(kinds.front().kind, protocol::ActivityKind::joined);
}

// A refused message right after one that changed the party: its answer
// comes after the snapshot that shows the change, never before it.
TEST(PartyFlow, AnAnswerNeverOvertakesTheBroadcastOfTheMessageBefore) {
    Night night;
    LineClient overlay = night.overlay();
    ASSERT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
    auto party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.size() == 1; });
    ASSERT_EQ(party.players.size(), 1u);
    const std::string ann = party.players[0].id.to_string();
    // Repeated because a wrong order would depend on timing and might not show in a single try.
    // Each round uses a new name, "Ann 0" to "Ann 19", so a snapshot of an earlier round cannot
    // pass for this one.
    for (int round = 0; round < 20; ++round) {
        const std::string name = "Ann " + std::to_string(round);
        // Both lines go out in one send, so the refused message can already be waiting while the
        // daemon handles the rename. Two separate sends would give the broadcast a head start and
        // test less.
        ASSERT_TRUE(overlay.send_raw(R"({"type":"rename_player","player_id":")" + ann + R"(","name":")" + name +
                                     "\"}\n" + R"({"type":"no_such_message"})" + "\n"));
        // Empty again in each round. If the error comes before any snapshot, it stays empty and
        // the comparison after the loop fails.
        std::optional<std::string> shown;
        for (;;) {
            auto message = next_message(overlay);
            ASSERT_TRUE(message.has_value()) << name;
            if (auto* state = std::get_if<protocol::server::PartyState>(&*message)) {
                // Overwritten by each snapshot, so what counts is the last one seen before the
                // error arrived.
                if (!state->party.players.empty()) shown = state->party.players[0].name;
            } else if (std::holds_alternative<protocol::server::Error>(*message)) {
                break;
            }
        }
        EXPECT_EQ(shown, name);
    }
}

TEST(PartyFlow, HelloRefusalsAndASecondHello) {
    Night night;
    // Must stay connected through the next checks: the refusal of the twin depends on this
    // connection holding the id.
    LineClient board = night.game("board");

    // A second process for the same game is turned away; the first stays.
    LineClient twin = night.connect();
    ASSERT_TRUE(twin.send_line(R"({"type":"hello","role":"game","game":"board"})"));
    // read_line() gives an optional, and an empty one equals no text, so silence fails here as
    // well as a wrong wording. The refusal has to be the first line, before the connection closes.
    EXPECT_EQ(twin.read_line(), error_line("a process for game 'board' is already connected"));
    EXPECT_TRUE(twin.wait_closed());

    // A hello without a game id, for either role that needs one.
    for (const char* role : {"game", "lobby"}) {
        LineClient nameless = night.connect();
        ASSERT_TRUE(nameless.send_line(std::string(R"({"type":"hello","role":")") + role + "\"}"));
        // Both roles get the same words, "game hello", even where the role was lobby.
        EXPECT_EQ(nameless.read_line(), error_line("game hello requires a game id")) << role;
        EXPECT_TRUE(nameless.wait_closed());
    }

    // A lobby hello for a daemon without a lobby.
    LineClient lobby = night.connect();
    ASSERT_TRUE(lobby.send_line(R"({"type":"hello","role":"lobby","game":"board","token":"x"})"));
    EXPECT_EQ(lobby.read_line(), error_line("lobby requires the selected id and its launch token"));
    EXPECT_TRUE(lobby.wait_closed());

    // A first message that is not a hello, or not even a message, ends the
    // connection without a word.
    for (const char* first : {R"({"type":"ready","session":"11111111-1111-4111-8111-111111111111"})", "[1,",
                              R"({"type":"nonsense"})"}) {
        LineClient stranger = night.connect();
        ASSERT_TRUE(stranger.send_line(first));
        // Closing is waited for first. Only then does an empty read prove that the daemon sent
        // nothing, and not merely that it was slow.
        EXPECT_TRUE(stranger.wait_closed()) << first;
        EXPECT_EQ(stranger.read_line(100ms), std::nullopt) << first;
    }

    // Once admitted, a hello is refused and the connection goes on.
    ASSERT_TRUE(board.send_line(R"({"type":"hello","role":"overlay"})"));
    // Uses next_error() and not read_line(), because an admitted game may have other messages
    // queued ahead of the answer.
    EXPECT_EQ(next_error(board), error_line("already said hello"));
    ASSERT_TRUE(board.send_line(R"({"type":"next"})"));
    // A second answer on the same connection is the proof that the refused hello did not close it.
    EXPECT_EQ(next_error(board), error_line("games cannot send party commands"));

    // A hand-started game may bring any token.
    LineClient quiz = night.hello(R"({"type":"hello","role":"game","game":"quiz","token":"anything"})").first;
    // The token is not checked here, as no launch of quiz is pending. The daemon still logs the
    // game as not launched by it.
    EXPECT_TRUE(wait_until([&] {
        return night.daemon->output().find("game connected game=quiz launched=false") != std::string::npos;
    }));

    // When the game leaves, its id is free again.
    board.close();
    // Without this wait the new hello could reach the daemon before it has noticed the departure,
    // and be turned away as a second process for the same id.
    EXPECT_TRUE(wait_until([&] {
        return night.daemon->output().find("game disconnected game=board") != std::string::npos;
    }));
    LineClient again = night.game("board");
    EXPECT_TRUE(again.send_line(R"({"type":"next"})"));
    // An admitted game gets this refusal; a rejected hello would have failed earlier, in hello(),
    // for want of a welcome.
    EXPECT_EQ(next_error(again), error_line("games cannot send party commands"));
}

// The 14 is the length of "VELVARY_TOKEN=", so an entry "VELVARY_TOKEN=abc" gives "abc". Without
// such an entry the result is empty, which callers must check before they build a hello from it.
std::string token_of(const FakeGameRecord& record) {
    for (const auto& e : record.env) {
        if (e.starts_with("VELVARY_TOKEN=")) return e.substr(14);
    }
    return {};
}

// The daemon launches the lobby and the test then speaks in its place, with the token read from
// the launched process's environment.
TEST(PartyFlow, LaunchedProcessesMustBringTheirTokenAndTheLobbyItsRole) {
    // Declared before the Night, so the records directory outlives the daemon whose launched
    // processes write to it.
    TempDir records;
    const std::string shelf = "[" + fake_game_entry("lobby", {"--hang"}, R"("VELVARY_LOBBY_API":"1")") + "]";
    // Leaves out VELVARY_NO_LOBBY_WATCH, unlike the default environment, so that the daemon does
    // start the lobby.
    Night night(shelf, {{"VELVARY_TEST_FAKE_GAME_DIR", records.path.string()}});
    std::vector<FakeGameRecord> launched;
    // The lambda also stores what it read, so once the wait succeeds the records are at hand for
    // the next line.
    ASSERT_TRUE(wait_until([&] { return !(launched = fake_game_records(records.path)).empty(); }));
    const std::string token = token_of(launched[0]);
    ASSERT_FALSE(token.empty());

    struct Case {
        std::string hello;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        // The lobby speaks the lobby protocol: its id is not a game's.
        {R"({"type":"hello","role":"game","game":"lobby","token":")" + token + "\"}",
         "the selected replacement lobby must use the lobby role"},
        {R"({"type":"hello","role":"lobby","game":"lobby"})", "lobby requires the selected id and its launch token"},
        {R"({"type":"hello","role":"lobby","game":"lobby","token":"guess"})",
         "lobby requires the selected id and its launch token"},
        {R"({"type":"hello","role":"lobby","game":"other","token":")" + token + "\"}",
         "lobby requires the selected id and its launch token"},
    };
    // Each case needs a connection of its own, since a refused hello closes it. The texts do not
    // tell a missing token from a wrong one or from a wrong id.
    for (const auto& c : cases) {
        LineClient client = night.connect();
        ASSERT_TRUE(client.send_line(c.hello));
        EXPECT_EQ(client.read_line(), error_line(c.refusal)) << c.hello;
        EXPECT_TRUE(client.wait_closed());
    }
    // The right token opens the door, and its launch counts as consumed.
    auto [lobby, welcome] = night.hello(R"({"type":"hello","role":"lobby","game":"lobby","token":")" + token + "\"}");
    // Comes after four refused hellos on purpose: none of them may use up the launch, or the right
    // token would no longer be accepted.
    EXPECT_TRUE(wait_until([&] {
        return night.daemon->output().find("game connected game=lobby launched=true") != std::string::npos;
    }));
}

TEST(PartyFlow, ALaunchedGameIsAdmittedOnlyWithItsLaunchToken) {
    TempDir records;
    const std::string shelf = "[" + fake_game_entry("quiz", {"--hang"}) + "]";
    Night night(shelf, {{"VELVARY_NO_LOBBY_WATCH", ""}, {"VELVARY_TEST_FAKE_GAME_DIR", records.path.string()}});
    std::vector<FakeGameRecord> launched;
    // The test sends nothing before this: the daemon launches the first game of the shelf on its
    // own.
    ASSERT_TRUE(wait_until([&] { return !(launched = fake_game_records(records.path)).empty(); }));
    const std::string token = token_of(launched[0]);
    ASSERT_FALSE(token.empty());

    // No token and a wrong token must get the same answer. Compare the hand-started quiz in an
    // earlier test, where any token is accepted because no launch is expected.
    for (const std::string hello : {R"({"type":"hello","role":"game","game":"quiz"})",
                                    R"({"type":"hello","role":"game","game":"quiz","token":"guess"})"}) {
        LineClient client = night.connect();
        ASSERT_TRUE(client.send_line(hello));
        EXPECT_EQ(client.read_line(), error_line("a launched process for 'quiz' is expected; bad or missing launch token"))
            << hello;
        EXPECT_TRUE(client.wait_closed());
    }
    // The launch is still pending: the right token is taken.
    LineClient quiz = night.game_with_token("quiz", token);
    EXPECT_TRUE(wait_until([&] {
        return night.daemon->output().find("game connected game=quiz launched=true") != std::string::npos;
    }));
}

// Sends marked texts through the profile and the saved data, then searches the debug log for their
// lengths, which must be there, and for the texts, which must not.
TEST(PartyFlow, DebugLogsNameIdsAndLengthsButNoProfileOrSavedData) {
    Night night(R"([{"id":"board","title":"Board Night"}])",
                {{"VELVARY_NO_LOBBY_WATCH", ""}, {"VELVARY_LOG", "debug"}});
    LineClient overlay = night.overlay();
    ASSERT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
    auto party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.size() == 1; });
    ASSERT_EQ(party.players.size(), 1u);
    const std::string ann = party.players[0].id.to_string();
    ASSERT_TRUE(overlay.send_line(R"({"type":"set_player_profile","player_id":")" + ann +
                                  R"(","profile":"profile-secret-text"})"));

    LineClient board = night.game("board");
    ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann +
                                R"(","data":{"treasure":"buried-secret"}})"));
    // 28 is the length of {"treasure":"buried-secret"}: two braces, 10 characters of quoted key, a
    // colon and 15 of quoted value. Change the data above and this number has to follow.
    const std::string saved = "command=\"SavePlayerData game=board player_id=" + ann + " data_len=28\"";
    ASSERT_TRUE(wait_until([&] { return night.daemon->output().find(saved) != std::string::npos; }))
        << night.daemon->output();
    // Copied once after the save has been logged, so that all checks below look at the same text.
    const std::string output = night.daemon->output();
    // 19 is the length of "profile-secret-text" without its quotes.
    EXPECT_NE(output.find("SetPlayerProfile player_id=" + ann + " profile_len=19"), std::string::npos);
    EXPECT_NE(output.find("DEBUG velvary_daemon: effect effect="), std::string::npos);
    EXPECT_EQ(output.find("profile-secret-text"), std::string::npos);
    EXPECT_EQ(output.find("buried-secret"), std::string::npos);
    // The keys of the saved data count as its content too, not just the values.
    EXPECT_EQ(output.find("treasure"), std::string::npos);

    // Overlay ids keep counting across a departure.
    LineClient second = night.overlay();
    second.close();
    // The first overlay has number 0 and this one had 1. Its departure must be logged before the
    // third connects; otherwise getting 2 would prove nothing, as 1 would still be taken.
    EXPECT_TRUE(wait_until(
        [&] { return night.daemon->output().find("overlay disconnected overlay=1") != std::string::npos; }));
    LineClient third = night.overlay();
    EXPECT_TRUE(wait_until(
        [&] { return night.daemon->output().find("overlay connected overlay=2") != std::string::npos; }));
}

TEST(PartyFlow, UnreadableMessagesAreAnsweredAndTheConnectionGoesOn) {
    Night night;
    LineClient overlay = night.overlay();
    LineClient board = night.game("board");
    // The same connection takes all four bad lines in turn, so each answer also shows that the one
    // before left it open.
    for (LineClient* client : {&overlay, &board}) {
        for (const char* bad : {"not json", R"({"type":"join_party"})", R"({"type":"no_such"})", "[\"next\",1]"}) {
            // The test runs the daemon's own parser over the line to learn the expected wording,
            // so a reworded parse error needs no change here. The ASSERT makes sure the line
            // really is unreadable.
            auto parsed = protocol::parse_client_message(bad);
            ASSERT_FALSE(parsed.has_value()) << bad;
            ASSERT_TRUE(client->send_line(bad));
            EXPECT_EQ(next_error(*client), error_line("bad message: " + parsed.error().text())) << bad;
        }
    }
    // And the next good message is handled as usual.
    ASSERT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Bo"})"));
    // The join names no seat, which is allowed, and one player in the snapshot shows the bad lines
    // changed nothing before it.
    wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.size() == 1; });
}

// Macros and not constants, because only string literals join with their neighbours at compile
// time. U brings its own double quotes, so the JSON before it ends at the colon and the JSON after
// it starts with a comma or a brace.
#define U "\"11111111-1111-4111-8111-111111111111\""
#define PLAYLIST "{\"entries\":[],\"queued\":0}"
#define SAMPLE "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3}"

// A message and the refusal text each sender gets; empty: not refused.
struct Refusal {
    // Sent as it stands. It must parse, or the sender would get a "bad message" answer in place of
    // the rule's text.
    std::string message;
    std::string game, overlay, web_server;
};

// These texts must stand above the table below: it copies them while it is being built, and
// objects in one source file are initialized in the order they are written.
const std::string party_commands = "games cannot send party commands";
const std::string session_state = "only games report session state";
const std::string selected_lobby = "only the selected lobby can send this command";
const std::string retry = "only a local party UI can retry a replacement lobby";
const std::string quit = "quit is only available through the lobby or its recovery screen";
const std::string frames = "only the host publishes controller frames";
const std::string hello = "already said hello";
const std::string room_log = "only the game being played adds to the room log";
const std::string drives = "only the local web server hands over account drives";
const std::string playtests = "only the local web server reports playtests";
const std::string commands = "only the local web server sends game commands";
const std::string presence = "only the local web server reports phone screens";
const std::string requests = "only games declare and answer requests";
const std::string actions = "only games declare actions";
const std::string screen = "only games declare a phone screen";

// The three texts follow the order game, overlay, web server. A message can be refused for
// different reasons: quit_party tells a game about the selected lobby but tells the others where
// quitting is possible. A companion_message is open to a game, needs no refusal for the web
// server, and tells a plain overlay which fields a phone's message must have.
const std::vector<Refusal> refusals = {
    {R"({"type":"lobby_ready"})", selected_lobby, selected_lobby, selected_lobby},
    {R"({"type":"quit_party"})", selected_lobby, quit, quit},
    {R"({"type":"retry_lobby"})", retry, retry, retry},
    {R"({"type":"apply_update"})", "only the lobby can apply an update", "only the lobby can apply an update",
     "only the lobby can apply an update"},
    {R"({"type":"switch_lobby","lobby":"l2"})", "only the lobby can switch lobbies", "", ""},
    {R"({"type":"controller_frame","controllers":[]})", frames, frames, frames},
    {R"({"type":"hello","role":"overlay"})", hello, hello, hello},
    {R"({"type":"set_phones","players":[]})", party_commands, "", ""},
    {R"({"type":"join_party","name":"Ann"})", party_commands, "", ""},
    {R"({"type":"join_phone_player","name":"Bo"})", party_commands, "", ""},
    {R"({"type":"leave_party","player_id":)" U "}", party_commands, "", ""},
    {R"({"type":"rename_player","player_id":)" U R"(,"name":"Cy"})", party_commands, "", ""},
    {R"({"type":"set_player_skin_color","player_id":)" U R"(,"skin_color":"#a0a0a0"})", party_commands, "", ""},
    {R"({"type":"set_player_color","player_id":)" U R"(,"color":"#ff0000"})", party_commands, "", ""},
    {R"({"type":"set_player_avatar","player_id":)" U R"(,"avatar":"fox"})", party_commands, "", ""},
    {R"({"type":"set_player_profile","player_id":)" U R"(,"profile":"p"})", party_commands, "", ""},
    {R"({"type":"set_couch_position","player_id":)" U R"(,"position":2})", party_commands, "", ""},
    {R"({"type":"assign_seat","seat":0,"occupant":{"kind":"ai"}})", party_commands, "", ""},
    {R"({"type":"swap_seats","a":0,"b":1})", party_commands, "", ""},
    {R"({"type":"bind_controller","player_id":)" U R"(,"controller":"ordinal:1"})", party_commands, "", ""},
    {R"({"type":"set_playlist","entries":[]})", party_commands, "", ""},
    {R"({"type":"move_playlist_entry","expected":)" PLAYLIST R"(,"from":0,"to":1})", party_commands, "", ""},
    {R"({"type":"remove_playlist_entry","expected":)" PLAYLIST R"(,"index":0})", party_commands, "", ""},
    {R"({"type":"next"})", party_commands, "", ""},
    {R"({"type":"play_next","game":"quiz"})", party_commands, "", ""},
    {R"({"type":"queue_next","game":"quiz"})", party_commands, "", ""},
    {R"({"type":"queue_game","game":"quiz","first":false})", party_commands, "", ""},
    {R"({"type":"pause"})", party_commands, "", ""},
    {R"({"type":"resume"})", party_commands, "", ""},
    {R"({"type":"open_overlay"})", party_commands, "", ""},
    {R"({"type":"close_overlay"})", party_commands, "", ""},
    {R"({"type":"vote","player_id":)" U R"(,"option":"replay"})", party_commands, "", ""},
    {R"({"type":"media_control","action":"next_track"})", party_commands, "", ""},
    {R"({"type":"control_settings","game":"quiz","session":)" U R"(,"expected_revision":0,"player_id":)" U
     R"(,"action":"set","values":{}})",
     party_commands, "", ""},
    {R"({"type":"participation","session":)" U R"(,"instant_join":true})", "", "only games declare participation",
     "only games declare participation"},
    {R"({"type":"save_player_data","player_id":)" U R"(,"data":{"level":3}})", "", "only games save player data",
     "only games save player data"},
    {R"({"type":"ready","session":)" U "}", "", session_state, session_state},
    {R"({"type":"finished","session":)" U "}", "", session_state, session_state},
    {R"({"type":"progress","session":)" U R"(,"percent":5})", "", session_state, session_state},
    {R"({"type":"performance","session":)" U R"(,"sample":)" SAMPLE "}", "", "only games report performance",
     "only games report performance"},
    {R"({"type":"request_overlay"})", "", "only games request the overlay; overlays open it directly",
     "only games request the overlay; overlays open it directly"},
    {R"({"type":"request_start"})", "", "only games report being switched to; overlays use next/play_next",
     "only games report being switched to; overlays use next/play_next"},
    {R"({"type":"declare_settings","settings":[]})", "", "only games declare settings", "only games declare settings"},
    // A game's line for a session that is not being played.
    {R"({"type":"room_log","session":)" U R"(,"text":"hi"})", room_log, room_log, room_log},
    // The messages only the daemon's own web server may send.
    {R"({"type":"player_store_drives","url":"ws://127.0.0.1:1/hub","drives":{}})", drives, drives, ""},
    {R"({"type":"playtests","playtests":[]})", playtests, playtests, ""},
    {R"({"type":"game_command","game":"quiz","player_id":)" U R"(,"id":"1","text":"jump"})", commands, commands, ""},
    {R"({"type":"trigger_action","game":"quiz","player_id":)" U R"(,"key":"boo"})", commands, commands, ""},
    {R"({"type":"companion_presence","game":"quiz","player_id":)" U R"(,"connected":true})", presence, presence,
     ""},
    {R"({"type":"companion_message","game":"quiz","player_id":)" U R"(,"data":1})", "",
     "companion_message from a phone needs game and player_id", ""},
    {R"({"type":"declare_commands","description":"ask","examples":[]})", "", requests, requests},
    {R"({"type":"command_result","id":"1","ok":true,"message":"done"})", "", requests, requests},
    {R"({"type":"declare_actions","actions":[]})", "", actions, actions},
    {R"({"type":"declare_companion","entry":"index.html"})", "", screen, screen},
};

TEST(PartyFlow, EachRoleIsRefusedWithItsRulesText) {
    Night night;
    struct Sender {
        std::string name;
        LineClient client;
        // Points at the column of the table that belongs to this sender, so one loop serves all
        // three roles.
        std::string Refusal::*text;
    };
    // The order matters further down, where senders[1] is taken to be the overlay.
    std::vector<Sender> senders;
    senders.push_back({"game", night.game("board"), &Refusal::game});
    senders.push_back({"overlay", night.overlay(), &Refusal::overlay});
    senders.push_back({"web server", night.web_server(), &Refusal::web_server});
    for (auto& sender : senders) {
        for (const auto& row : refusals) {
            const std::string& text = row.*sender.text;
            // An empty text means the message is not sent at all. The table therefore does not
            // prove that it is accepted, and the party stays unchanged by commands such as next or
            // leave_party.
            if (text.empty()) continue;
            ASSERT_TRUE(sender.client.send_line(row.message));
            // All rows of a sender share one connection, so a refusal that closed it would fail
            // the row after it.
            EXPECT_EQ(next_error(sender.client), error_line(text)) << sender.name << ": " << row.message;
        }
    }
    // A rumble from a party screen is dropped without an answer.
    LineClient& overlay = senders[1].client;
    ASSERT_TRUE(overlay.send_line(R"({"type":"rumble","session":)" U R"(,"seat":0,"weak":1,"strong":2,"ms":100})"));
    ASSERT_TRUE(overlay.send_line(R"({"type":"ready","session":)" U "}"));
    // The ready message serves as a marker. Had the rumble been answered with an error, that line
    // would come first and differ from this text.
    EXPECT_EQ(next_error(overlay), error_line(session_state));
}

TEST(PartyFlow, TheOverlayKeyAloneOpensTheWebServersMessages) {
    Night night;
    LineClient web = night.web_server();
    // Accepted: nothing to answer (no player store, no playtests); the next
    // refusal is the first line back.
    for (const char* message : {R"({"type":"player_store_drives","url":"ws://127.0.0.1:1/hub","drives":{}})",
                                R"({"type":"playtests","playtests":[]})"}) {
        ASSERT_TRUE(web.send_line(message));
    }
    ASSERT_TRUE(web.send_line(R"({"type":"ready","session":)" U "}"));
    // Errors come back in the order of the messages, so the first one belonging to ready means
    // that the two before it were not refused.
    EXPECT_EQ(next_error(web), error_line(session_state));

    // A wrong key is an ordinary overlay.
    auto [guess, welcome] = night.hello(R"({"type":"hello","role":"overlay","token":"guess"})");
    ASSERT_TRUE(guess.send_line(R"({"type":"playtests","playtests":[]})"));
    // The wrong key did not spoil the hello, which was welcomed; it only leaves the connection
    // without the web server's rights.
    EXPECT_EQ(next_error(guess), error_line(playtests));
}

// Connects a lobby, an overlay and a game to one daemon and compares what each is sent about the
// same join.
TEST(PartyFlow, SnapshotsReachOverlaysInFullLobbiesInTheirViewAndGamesNot) {
    TempDir records;
    const std::string shelf = "[" + fake_game_entry("lobby", {"--hang"}) + R"(,{"id":"board","title":"Board Night"}])";
    // The lobby watch stays on here, since the test needs the token of a lobby the daemon
    // launched.
    Night night(shelf, {{"VELVARY_TEST_FAKE_GAME_DIR", records.path.string()}});
    std::vector<FakeGameRecord> launched;
    ASSERT_TRUE(wait_until([&] { return !(launched = fake_game_records(records.path)).empty(); }));
    std::string token;
    for (const auto& e : launched[0].env) {
        if (e.starts_with("VELVARY_TOKEN=")) token = e.substr(14);
    }
    ASSERT_FALSE(token.empty());

    auto [lobby, lobby_welcome] =
        night.hello(R"({"type":"hello","role":"lobby","game":"lobby","token":")" + token + "\"}");
    ASSERT_EQ(lobby_welcome.party.library.size(), 2u);
    // Entry 0 is the lobby, which does have launch data on the shelf, as the overlay's welcome
    // shows below. The lobby's view keeps the entry and leaves out how it is launched.
    EXPECT_FALSE(lobby_welcome.party.library[0].launch.has_value());
    auto [overlay, overlay_welcome] = night.hello(R"({"type":"hello","role":"overlay"})");
    ASSERT_EQ(overlay_welcome.party.library.size(), 2u);
    EXPECT_TRUE(overlay_welcome.party.library[0].launch.has_value());
    LineClient board = night.game("board");

    ASSERT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Ann"})"));
    auto full = wait_for_party(overlay, [](const PartySnapshot& p) { return p.players.size() == 1; });
    EXPECT_EQ(activity_texts(full), std::vector<std::string>{"Ann joined"});
    EXPECT_TRUE(full.library[0].launch.has_value());
    // The same join as read from the lobby's own connection: the player is there, the room log and
    // the launch data are not.
    auto view = wait_for_party(lobby, [](const PartySnapshot& p) { return p.players.size() == 1; });
    EXPECT_TRUE(view.activity.empty());
    EXPECT_FALSE(view.library[0].launch.has_value());
    EXPECT_EQ(view.players, full.players);
    // Other messages may reach the game in this time; the snapshot is the one ruled out.
    for (const auto& tag : tags_for_a_moment(board)) EXPECT_NE(tag, "party_state");

    // The lobby is on the party side of every rule.
    const std::vector<std::pair<std::string, std::string>> lobby_refusals = {
        {R"({"type":"ready","session":)" U "}", session_state},
        {R"({"type":"request_overlay"})", "only games request the overlay; overlays open it directly"},
        {R"({"type":"controller_frame","controllers":[]})", frames},
        {R"({"type":"playtests","playtests":[]})", playtests},
        {R"({"type":"game_command","game":"board","player_id":)" U R"(,"id":"1","text":"jump"})", commands},
        {R"({"type":"hello","role":"lobby","game":"lobby"})", hello},
    };
    // Sent over the admitted lobby connection, which has to survive each refusal to answer the
    // next.
    for (const auto& [message, text] : lobby_refusals) {
        ASSERT_TRUE(lobby.send_line(message));
        EXPECT_EQ(next_error(lobby), error_line(text)) << message;
    }
    // While the lobby runs, recovery is not on: an overlay cannot retry or quit.
    ASSERT_TRUE(overlay.send_line(R"({"type":"retry_lobby"})"));
    EXPECT_EQ(next_error(overlay), error_line(retry));
}

// A launched game the party drops is stopped by the daemon and leaves no
// issue behind; one that dies on its own does.
TEST(PartyFlow, AGameThePartyNoLongerNeedsIsStoppedWithoutAnIssue) {
    // Both ways a game can end run against the same setup, each with a fresh daemon and records
    // directory, so an issue left by one cannot show up in the other.
    for (bool dropped_by_party : {true, false}) {
        SCOPED_TRACE(dropped_by_party ? "dropped by the party" : "died on its own");
        TempDir records;
        const std::string shelf =
            "[" + fake_game_entry("quiz", {"--no-ready"}) + R"(,{"id":"board","title":"Board Night"}])";
        Night night(shelf, {{"VELVARY_NO_LOBBY_WATCH", ""}, {"VELVARY_TEST_FAKE_GAME_DIR", records.path.string()}});
        LineClient overlay = night.overlay();
        // Waits until quiz is both prepared and connected. Acting earlier could catch the game
        // still starting up, which is a different case from losing a running one.
        wait_for_party(overlay, [](const PartySnapshot& p) {
            return p.warm_session && p.warm_session->game == "quiz" &&
                   std::find(p.connected_games.begin(), p.connected_games.end(), "quiz") != p.connected_games.end();
        });
        auto launched = fake_game_records(records.path);
        // Exactly one launch, so the pid below belongs to the process that is connected.
        ASSERT_EQ(launched.size(), 1u);
        const int pid = launched[0].pid;

        if (dropped_by_party) {
            ASSERT_TRUE(
                overlay.send_line(R"({"type":"set_playlist","entries":[{"game":"board","title":"Board Night"}]})"));
        } else {
            // SIGKILL cannot be caught, so the game gets no chance to say anything before its
            // connection drops.
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        auto party = wait_for_party(overlay, [](const PartySnapshot& p) { return p.connected_games.empty(); });
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child still
        // counts until its parent has collected it, so this also waits for that.
        EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }));
        if (dropped_by_party) {
            // Checked on the snapshot that already shows the game gone, the point at which an
            // issue would be expected.
            EXPECT_TRUE(party.game_issues.empty());
            EXPECT_NE(night.daemon->output().find("stopping a game the party no longer needs game=quiz"),
                      std::string::npos);
        } else {
            // One issue and no more, even though the daemon may see the same death as a closed
            // connection and as an ended process.
            ASSERT_EQ(party.game_issues.size(), 1u);
            EXPECT_EQ(party.game_issues[0].game, "quiz");
        }
    }
}

}  // namespace
}  // namespace velvary::daemon::testing
