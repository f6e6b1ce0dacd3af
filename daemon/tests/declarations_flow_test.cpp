// The daemon end to end: what games declare for the phones (requests, action
// buttons, a phone screen) and the traffic between a hand-started game, the
// local web server (an overlay with the overlay key) and other overlays.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
namespace s = protocol::server;
using namespace std::chrono_literals;

// Room hands this to the daemon through its environment and web_server() sends it back as its
// token. Holding it is what sets the web server apart from the other overlays in these tests.
constexpr std::string_view overlay_key = "flow-test-overlay-key";

// A line that does not parse marks the test as failed but does not end it, so callers have to
// handle the empty result.
std::optional<protocol::ServerMessage> parse(const std::string& line) {
    auto message = protocol::parse_server_message(line);
    EXPECT_TRUE(message.has_value()) << line;
    if (!message) return std::nullopt;
    return std::move(*message);
}

// One connection as a test drives it.
struct Peer {
    LineClient client;
    // For a game this is its id, not just a label for messages: start_playing() compares it with
    // the game of the warm and the active session.
    std::string name;
    // The last party this peer was shown, in its welcome or a snapshot.
    std::optional<protocol::PartySnapshot> party;

    // A fatal assertion leaves only the function it stands in, so after a failed send the calling
    // test still runs on.
    void send(std::string_view text) { ASSERT_TRUE(client.send_line(text)) << name; }

    // Every message that reached this peer before the answer to a probe sent
    // now: the daemon handles a connection's messages in order, so nothing
    // it queued for this peer earlier can come after that answer.
    std::vector<protocol::ServerMessage> drain() {
        // The probe orders one connection only. To show that a message from one peer has reached
        // another, drain the sender first, which proves the daemon has handled it, and then the
        // receiver. The tests below depend on that order.
        std::vector<protocol::ServerMessage> got;
        // No such message type exists, so the daemon answers with an error that quotes the name.
        // That error is the end marker and needs no support from the protocol.
        EXPECT_TRUE(client.send_line(R"({"type":"drain_probe"})")) << name;
        for (;;) {
            // The ten seconds apply to each line, not to the whole drain, so a long queue does not
            // run out of time as long as lines keep coming.
            auto line = client.read_line(10s);
            if (!line) {
                ADD_FAILURE() << name << ": no answer to the probe";
                return got;
            }
            auto message = parse(*line);
            if (!message) continue;
            // Both the prefix and the quoted name must match, so that a refusal the test is
            // waiting for is not mistaken for the marker. The marker itself is left out of the
            // result.
            if (auto* error = std::get_if<s::Error>(&*message); error && error->message.starts_with("bad message: ") &&
                                                               error->message.find("`drain_probe`") != std::string::npos)
                return got;
            // Has to come before the push below, which moves the message that `state` points into.
            if (auto* state = std::get_if<s::PartyState>(&*message)) party = state->party;
            got.push_back(std::move(*message));
        }
    }

    // What drain() found of the traffic under test: requests, answers, action
    // presses, phone-screen relays and refusals (not snapshots, nor a game's
    // session commands).
    std::vector<protocol::ServerMessage> drain_traffic() {
        auto got = drain();
        // Errors are kept, so an empty result says two things: nothing was relayed to this peer,
        // and nothing it sent was refused. Snapshots dropped here have already updated `party`.
        std::erase_if(got, [](const protocol::ServerMessage& m) {
            return !(std::holds_alternative<s::GameCommand>(m) || std::holds_alternative<s::CommandResult>(m) ||
                     std::holds_alternative<s::ActionTriggered>(m) || std::holds_alternative<s::CompanionMessage>(m) ||
                     std::holds_alternative<s::CompanionPresence>(m) || std::holds_alternative<s::Error>(m));
        });
        return got;
    }

    // The party as this peer has been shown it by now.
    std::optional<protocol::PartySnapshot> last_party() {
        // Whatever else was waiting is thrown away here, so check for relayed messages before
        // asking for the party. If no new snapshot came, the previous one is returned.
        drain();
        return party;
    }

    // Sends the text and expects exactly this refusal in answer.
    void expect_refused(std::string_view text, std::string_view refusal) {
        send(text);
        auto got = drain_traffic();
        // Exactly one message may be there, so traffic left over from an earlier step would fail
        // this check. Drain the peer first if something may still be queued for it.
        ASSERT_EQ(got.size(), 1u) << name << " sent " << text;
        auto* error = std::get_if<s::Error>(&got[0]);
        ASSERT_NE(error, nullptr) << name << " sent " << text;
        EXPECT_EQ(error->message, refusal) << name << " sent " << text;
    }
};

struct Room {
    // Members are destroyed in reverse order, so standing before `daemon` keeps the folder in
    // place until the process object is gone.
    TempDir dir;
    std::optional<DaemonProcess> daemon;
    std::uint16_t port = 0;

    // `shelf` is a JSON array; "<dir>" in it stands for the test's folder,
    // which `prepare` may fill before the daemon starts. Launched fake games
    // leave their records in <dir>/records.
    explicit Room(std::string shelf, const std::function<void(const fs::path&)>& prepare = {}) {
        // The order matters: the folders must exist before the daemon starts, and the marker must
        // be replaced before the shelf is written, because the daemon is given the path of the
        // finished file.
        fs::create_directory(dir.path / "records");
        if (prepare) prepare(dir.path);
        // 5 is the length of the marker. The search starts from the beginning each time, so it
        // ends only because the folder's path does not contain the marker itself.
        for (auto at = shelf.find("<dir>"); at != std::string::npos; at = shelf.find("<dir>"))
            shelf.replace(at, 5, dir.path.string());
        auto path = write_shelf(dir.path, shelf);
        daemon.emplace(dir.path, DaemonRun{{{"VELVARY_LIBRARY", path.string()},
                                            {"VELVARY_NO_LOBBY_WATCH", ""},
                                            {"VELVARY_OVERLAY_KEY", std::string(overlay_key)},
                                            {"VELVARY_TEST_FAKE_GAME_DIR", (dir.path / "records").string()}}});
        auto bound = daemon->wait_port();
        // Fatal assertions do not compile in a constructor, so a daemon that opened no port is
        // recorded as a failure and `port` is left at 0.
        EXPECT_TRUE(bound) << daemon->errors();
        port = bound.value_or(0);
    }

    Peer connect(std::string name, const std::string& hello) {
        auto client = LineClient::connect(port);
        // gtest reports the throw as this test's failure.
        if (!client) throw std::runtime_error(name + " could not connect");
        // `name` is moved into the peer here; later messages must use `peer.name`.
        Peer peer{std::move(*client), std::move(name), std::nullopt};
        EXPECT_TRUE(peer.client.send_line(hello));
        // The welcome has to be the very first line. Its party is stored, so `party` is filled
        // even if no snapshot ever follows.
        auto line = peer.client.read_line();
        EXPECT_TRUE(line.has_value()) << peer.name;
        auto message = parse(line.value_or(""));
        auto* welcome = message ? std::get_if<s::Welcome>(&*message) : nullptr;
        EXPECT_NE(welcome, nullptr) << peer.name << ": " << line.value_or("");
        if (welcome) peer.party = welcome->party;
        return peer;
    }
    // The local web server: an overlay with the key.
    Peer web_server() {
        return connect("web server", R"({"type":"hello","role":"overlay","token":")" + std::string(overlay_key) + "\"}");
    }
    // A wrong key does not cost the connection: this peer is welcomed like any overlay and is
    // refused only when it sends something reserved for the web server.
    Peer overlay() { return connect("overlay", R"({"type":"hello","role":"overlay","token":"guess"})"); }
    Peer game(const std::string& id) { return connect(id, R"({"type":"hello","role":"game","game":")" + id + "\"}"); }
    // A game the daemon launched (a fake game that never connects itself):
    // the test speaks for it with the launch token from its environment.
    Peer launched_game(const std::string& id) {
        // The daemon launches the game in its own time, so the records are read again on every
        // attempt until one carries a token for this id.
        std::string token;
        EXPECT_TRUE(wait_until([&] {
            // 16 and 14 are the lengths of the two prefixes, which leaves the bare value. Should
            // several records match, the token from the last one is used.
            for (const auto& record : fake_game_records(dir.path / "records"))
                for (const auto& var : record.env)
                    if (var.starts_with("VELVARY_GAME_ID=") && var.substr(16) == id)
                        for (const auto& t : record.env)
                            if (t.starts_with("VELVARY_TOKEN=")) token = t.substr(14);
            return !token.empty();
        }, 10s)) << id << " was not launched: " << daemon->output();
        return connect(id, R"({"type":"hello","role":"game","game":")" + id + R"(","token":")" + token + "\"}");
    }
};

// A game without a launch spec, started by hand.
constexpr const char* race = R"({"id":"race","title":"Space Race","min_players":1,"max_players":8})";

// Joins a player through the overlay; their id once the party shows them.
std::string join(Peer& overlay, const std::string& name) {
    // The request and the probe inside last_party() travel on the same connection, so the join has
    // been handled by the time the party is read. On failure the id is empty, which callers check
    // before building messages from it.
    overlay.send(R"({"type":"join_party","name":")" + name + "\"}");
    auto party = overlay.last_party();
    if (!party) return {};
    for (const auto& player : party->players)
        if (player.name == name) return player.id.to_string();
    ADD_FAILURE() << name << " did not join";
    return {};
}

// Plays `game` until it is the party's active session: the game readies its
// warm session, and without a lobby the first ready game starts by itself.
void start_playing(Peer& overlay, Peer& game) {
    std::optional<protocol::PartySnapshot> party;
    // The warm session appears some time after the game connects and no reply announces it to this
    // peer, so the party is asked for repeatedly. Other games may be warm at first, hence the
    // comparison with the name.
    ASSERT_TRUE(wait_until([&] {
        party = overlay.last_party();
        return party && party->warm_session && party->warm_session->game == game.name;
    }, 10s)) << "no warm session for " << game.name;
    // `ready` has to carry the id of the session that is warm now, which is why the snapshot from
    // the wait is kept.
    game.send(R"({"type":"ready","session":")" + party->warm_session->id.to_string() + "\"}");
    // Makes sure the daemon has handled `ready` before the overlay asks for the party; the two use
    // different connections, and nothing else orders them.
    game.drain();
    party = overlay.last_party();
    ASSERT_TRUE(party && party->active_session) << "no active session";
    ASSERT_EQ(party->active_session->game, game.name);
}

// Follows one request through the daemon and back: the declaration shows in the party of both
// overlays, the request goes from the web server to the game, and the answer goes to both
// overlays.
TEST(DeclarationsFlow, RequestsReachTheGameAndAnswersEveryOverlay) {
    Room room(std::string("[") + race + "]");
    auto web = room.web_server();
    auto other = room.overlay();
    auto game = room.game("race");
    const std::string ann = join(web, "Ann");
    ASSERT_FALSE(ann.empty());

    game.send(R"({"type":"declare_commands","description":"Ask the ship","examples":["fuel?","speed?"],"mcp":"race-mcp"})");
    // Shows that the declaration was not refused and that it has been handled, so the party read
    // next must contain it.
    EXPECT_TRUE(game.drain_traffic().empty());
    auto party = web.last_party();
    ASSERT_TRUE(party);
    EXPECT_EQ(party->commands, (std::vector<protocol::GameCommands>{
                                   {"race", "Ask the ship", {"fuel?", "speed?"}, std::string("race-mcp")}}));
    party = other.last_party();
    ASSERT_TRUE(party);
    EXPECT_EQ(party->commands.size(), 1u);

    // From the web server the request reaches the game unchanged.
    web.send(R"({"type":"game_command","game":"race","player_id":")" + ann + R"(","id":"c1","text":"fuel?"})");
    EXPECT_TRUE(web.drain_traffic().empty());
    auto at_game = game.drain_traffic();
    auto ann_id = json::Uuid::parse(ann).value();
    EXPECT_EQ(at_game, (std::vector<protocol::ServerMessage>{s::GameCommand{"race", ann_id, "c1", "fuel?"}}));

    // Any other overlay is refused and the game hears nothing.
    other.expect_refused(R"({"type":"game_command","game":"race","player_id":")" + ann +
                             R"(","id":"c2","text":"fuel?"})",
                         "only the local web server sends game commands");
    EXPECT_TRUE(game.drain_traffic().empty());

    // The answer goes to every overlay under the game's id, not to the game.
    game.send(R"({"type":"command_result","id":"c1","ok":true,"message":"half full"})");
    EXPECT_TRUE(game.drain_traffic().empty());
    // The game's answer named no game; `race` was added by the daemon from the connection it came
    // in on.
    const std::vector<protocol::ServerMessage> answer = {s::CommandResult{"race", "c1", true, "half full"}};
    EXPECT_EQ(web.drain_traffic(), answer);
    EXPECT_EQ(other.drain_traffic(), answer);
}

TEST(DeclarationsFlow, ActionsArePressedWhileTheGameIsPlayed) {
    Room room(std::string("[") + race + "]");
    auto web = room.web_server();
    auto other = room.overlay();
    auto game = room.game("race");
    const std::string ann = join(web, "Ann");
    ASSERT_FALSE(ann.empty());

    game.send(R"({"type":"declare_actions","actions":[{"key":"boost","label":"Boost","description":"Go faster","confirm":true},{"key":"jump","label":"Jump"}]})");
    EXPECT_TRUE(game.drain_traffic().empty());
    auto party = web.last_party();
    ASSERT_TRUE(party);
    ASSERT_EQ(party->actions.size(), 1u);
    EXPECT_EQ(party->actions[0].game, "race");
    ASSERT_EQ(party->actions[0].actions.size(), 2u);
    EXPECT_EQ(party->actions[0].actions[0].key, "boost");
    EXPECT_EQ(party->actions[0].actions[0].description, "Go faster");
    EXPECT_TRUE(party->actions[0].actions[0].confirm);
    EXPECT_EQ(party->actions[0].actions[1].label, "Jump");

    // This same text is sent four times, and only the circumstances change: before the game is
    // played, while it is played, from an overlay without the key, and after the buttons are gone.
    const std::string press = R"({"type":"trigger_action","game":"race","player_id":")" + ann + R"(","key":"jump"})";
    // The action is already declared at this point, so the refusal can only be about the game not
    // being played.
    web.expect_refused(press, "that game is not being played");
    ASSERT_NO_FATAL_FAILURE(start_playing(web, game));
    game.drain();

    web.send(press);
    EXPECT_TRUE(web.drain_traffic().empty());
    auto ann_id = json::Uuid::parse(ann).value();
    EXPECT_EQ(game.drain_traffic(), (std::vector<protocol::ServerMessage>{s::ActionTriggered{"jump", ann_id}}));
    party = web.last_party();
    ASSERT_TRUE(party);
    ASSERT_FALSE(party->activity.empty());
    const auto& line = party->activity.back();
    // Built from the player's name, the action's label and the game's title, not from the key
    // `jump` and the id `race`. The newest line stands last in the activity list.
    EXPECT_EQ(line.text, "Ann: Jump (Space Race)");
    EXPECT_EQ(line.kind, protocol::ActivityKind::action);
    EXPECT_EQ(line.game, "race");

    other.expect_refused(press, "only the local web server sends game commands");
    // Keys are compared exactly: `Jump` is the label, and the key is `jump`.
    web.expect_refused(R"({"type":"trigger_action","game":"race","player_id":")" + ann + R"(","key":"Jump"})",
                       "that game has no such action");
    // The id is well formed, so it gets past parsing and fails only when the player is looked up.
    web.expect_refused(R"({"type":"trigger_action","game":"race","player_id":"00000000-0000-4000-8000-000000000001","key":"jump"})",
                       "unknown player");
    EXPECT_TRUE(game.drain_traffic().empty());

    // An empty list takes the buttons away.
    game.send(R"({"type":"declare_actions","actions":[]})");
    game.drain();
    party = web.last_party();
    ASSERT_TRUE(party);
    EXPECT_TRUE(party->actions.empty());
    web.expect_refused(press, "that game has no such action");
}

// A game may offer files to phones only from below its own folder. The quiz has one through its
// launch spec, and the race has none.
TEST(DeclarationsFlow, APhoneScreenRootLiesInsideTheGamesDirectory) {
    // The game's own folder is the cwd of its launch spec.
    Room room(R"([{"id":"quiz","title":"Quiz Night","launch":{"command":")" FAKE_GAME_PATH
              R"(","args":["--hang"],"cwd":"<dir>/quiz"}},)" + std::string(race) + "]",
              [](const fs::path& dir) {
                  fs::create_directories(dir / "quiz" / "phone");
                  fs::create_directories(dir / "secret");
              });
    const std::string inside = (room.dir.path / "quiz" / "phone").string();
    auto web = room.web_server();
    // This peer must be the launched game and not one started by hand, so it uses the token the
    // daemon handed to the process.
    auto quiz = room.launched_game("quiz");
    auto race_game = room.game("race");

    quiz.send(R"({"type":"declare_companion","entry":"index.html","root":")" + inside +
              R"(","app":{"name":"Quiz Pad","android":"com.quiz.pad","download":"apk/pad.apk"}})");
    EXPECT_TRUE(quiz.drain_traffic().empty());
    auto party = web.last_party();
    ASSERT_TRUE(party);
    // The daemon stores the resolved path. The temporary folder may be reached through a symbolic
    // link, so the expected value has to be resolved as well, or equal folders would compare as
    // different.
    const protocol::CompanionScreen declared{"quiz", "index.html", fs::canonical(inside).string(),
                                             protocol::CompanionApp{"Quiz Pad", "com.quiz.pad", "apk/pad.apk"}};
    EXPECT_EQ(party->companions, (std::vector<protocol::CompanionScreen>{declared}));

    const std::string outside_game = "declare_companion: root must lie inside the game's own directory";
    // The `secret` folder really exists, so the refusal is about where it lies and not about a
    // missing directory.
    quiz.expect_refused(R"({"type":"declare_companion","entry":"index.html","root":")" +
                            (room.dir.path / "secret").string() + "\"}",
                        outside_game);
    // As text this begins with the permitted folder, but `quiz/phone/../../secret` leads to
    // `secret` beside `quiz`. It passes a plain prefix comparison, so the path must be resolved
    // before it is judged.
    quiz.expect_refused(R"({"type":"declare_companion","entry":"index.html","root":")" + inside + R"(/../../secret"})",
                        outside_game);
    // A game without a launch spec has no directory of its own.
    race_game.expect_refused(R"({"type":"declare_companion","entry":"index.html","root":")" + inside + "\"}",
                             outside_game);
    // The refusals left the declaration as it was.
    party = web.last_party();
    ASSERT_TRUE(party);
    EXPECT_EQ(party->companions, (std::vector<protocol::CompanionScreen>{declared}));

    // Without a root a game needs no directory.
    race_game.send(R"({"type":"declare_companion","app":{"name":"Race Pad","download":"https://race.example/pad.apk"}})");
    race_game.drain();
    party = web.last_party();
    ASSERT_TRUE(party);
    // The race's entry is added behind the quiz's, so a second game's declaration does not replace
    // the first.
    ASSERT_EQ(party->companions.size(), 2u);
    EXPECT_EQ(party->companions[1].game, "race");
}

TEST(DeclarationsFlow, PhoneScreenTrafficBetweenAGameAndThePhones) {
    Room room(std::string("[") + race + "]");
    auto web = room.web_server();
    auto other = room.overlay();
    auto game = room.game("race");
    // Nobody joins with this id. Phone-screen traffic is passed on without looking the player up,
    // unlike requests and actions, which answer `unknown player`.
    const std::string ann = "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
    const auto ann_id = json::Uuid::parse(ann).value();
    game.send(R"({"type":"declare_companion","app":{"name":"Race Pad"}})");
    game.drain();
    web.drain();
    other.drain();

    // From the game, under its own id whatever it wrote, to every overlay.
    game.send(R"({"type":"companion_message","game":"quiz","data":{"lap":3}})");
    EXPECT_TRUE(game.drain_traffic().empty());
    // No player in the message means it is meant for every phone; the overlays receive that field
    // empty and not filled in.
    const std::vector<protocol::ServerMessage> to_phones = {s::CompanionMessage{"race", std::nullopt, json::parse(R"({"lap":3})").value()}};
    EXPECT_EQ(web.drain_traffic(), to_phones);
    EXPECT_EQ(other.drain_traffic(), to_phones);
    // Here the game leaves out its own id, and the data is a bare string: any JSON value is
    // carried, as the object above and the array below show.
    game.send(R"({"type":"companion_message","player_id":")" + ann + R"(","data":"only you"})");
    game.drain();
    const std::vector<protocol::ServerMessage> to_ann = {
        s::CompanionMessage{"race", ann_id, json::parse(R"("only you")").value()}};
    EXPECT_EQ(web.drain_traffic(), to_ann);
    EXPECT_EQ(other.drain_traffic(), to_ann);

    // From a phone through the web server, to the game.
    web.send(R"({"type":"companion_message","game":"race","player_id":")" + ann + R"(","data":[1,2]})");
    EXPECT_TRUE(web.drain_traffic().empty());
    EXPECT_EQ(game.drain_traffic(), (std::vector<protocol::ServerMessage>{
                                s::CompanionMessage{"race", ann_id, json::parse("[1,2]").value()}}));
    // For a game that is not connected it is dropped without a word.
    web.send(R"({"type":"companion_message","game":"quiz","player_id":")" + ann + R"(","data":1})");
    EXPECT_TRUE(web.drain_traffic().empty());

    // Phones opening and closing the screen.
    web.send(R"({"type":"companion_presence","game":"race","player_id":")" + ann + R"(","connected":true})");
    // No such game is connected. The web server gets no error, and the game that is connected must
    // not hear of it: the check below allows one presence message, not two.
    web.send(R"({"type":"companion_presence","game":"quiz","player_id":")" + ann + R"(","connected":true})");
    EXPECT_TRUE(web.drain_traffic().empty());
    EXPECT_EQ(game.drain_traffic(), (std::vector<protocol::ServerMessage>{s::CompanionPresence{ann_id, true}}));
    // Presence goes to the game alone; other overlays are not told.
    EXPECT_TRUE(other.drain_traffic().empty());
}

TEST(DeclarationsFlow, DeclarationsGoWithTheGamesConnection) {
    Room room(std::string("[") + race + "]");
    auto web = room.web_server();
    const std::string ann = join(web, "Ann");
    ASSERT_FALSE(ann.empty());
    {
        // The inner block is the point of the test: at its closing brace the peer is destroyed and
        // its connection ends, with no message to the daemon beforehand.
        auto game = room.game("race");
        game.send(R"({"type":"declare_commands","description":"Ask","examples":[]})");
        game.send(R"({"type":"declare_actions","actions":[{"key":"jump","label":"Jump"}]})");
        game.send(R"({"type":"declare_companion","app":{"name":"Race Pad"}})");
        game.drain();
        auto party = web.last_party();
        ASSERT_TRUE(party);
        EXPECT_EQ(party->commands.size(), 1u);
        EXPECT_EQ(party->actions.size(), 1u);
        EXPECT_EQ(party->companions.size(), 1u);
    }
    std::optional<protocol::PartySnapshot> party;
    // The daemon notices a closed connection in its own time, and the game can no longer be
    // probed, so the party is polled until no game is connected. The checks after it use that same
    // snapshot.
    ASSERT_TRUE(wait_until([&] {
        party = web.last_party();
        return party && party->connected_games.empty();
    }, 10s));
    EXPECT_TRUE(party->commands.empty());
    EXPECT_TRUE(party->actions.empty());
    EXPECT_TRUE(party->companions.empty());
    // With the declaration gone, the answer is the one for a game that never declared anything; it
    // does not mention that the game has left.
    web.expect_refused(R"({"type":"game_command","game":"race","player_id":")" + ann + R"(","id":"c1","text":"hi"})",
                       "that game does not accept requests");
    web.expect_refused(R"({"type":"trigger_action","game":"race","player_id":")" + ann + R"(","key":"jump"})",
                       "that game has no such action");
}

// Runs a table of refused messages through one room. Each must leave the state alone, because
// later cases rely on the setup: `race` declared requests and the action `jump`, and it is not
// being played.
TEST(DeclarationsFlow, EveryRefusalText) {
    Room room(std::string("[") + race + R"(,{"id":"quiz","title":"Quiz Night"}])");
    auto web = room.web_server();
    auto other = room.overlay();
    auto game = room.game("race");
    const std::string ann = join(web, "Ann");
    ASSERT_FALSE(ann.empty());
    game.send(R"({"type":"declare_commands","description":"Ask","examples":[]})");
    game.send(R"({"type":"declare_actions","actions":[{"key":"jump","label":"Jump"}]})");
    game.drain();

    // A player who did join, so that these cases are not refused for an unknown one.
    const std::string player = R"("player_id":")" + ann + "\"";
    // These two are refused for their length: the setup above sends the same kinds of message with
    // short texts, and the daemon accepts them.
    const std::string long_text(2001, 'd');
    const std::string label_41(41, 'l');
    enum Sender { from_game, from_web, from_other };
    struct Case {
        Sender sender;
        std::string message;
        std::string refusal;
    };
    // Where several reasons apply, the expected text also fixes which check comes first. The
    // action `duck` is reported as missing although the game is not being played either. A bad
    // entry page is reported although `race`, having no launch spec, could not use any root.
    const std::vector<Case> cases = {
        {from_other, R"({"type":"declare_commands","description":"Ask","examples":[]})",
         "only games declare and answer requests"},
        {from_web, R"({"type":"command_result","id":"c1","ok":true,"message":"x"})",
         "only games declare and answer requests"},
        {from_game, R"({"type":"declare_commands","description":")" + long_text + R"(","examples":[]})",
         "command declaration too long"},
        {from_game, R"({"type":"game_command","game":"race",)" + player + R"(,"id":"c1","text":"hi"})",
         "only the local web server sends game commands"},
        {from_other, R"({"type":"game_command","game":"race",)" + player + R"(,"id":"c1","text":"hi"})",
         "only the local web server sends game commands"},
        {from_web, R"({"type":"game_command","game":"race",)" + player + R"(,"id":"","text":"hi"})",
         "invalid game command"},
        {from_web, R"({"type":"game_command","game":"race",)" + player + R"(,"id":"c1","text":"   "})",
         "invalid game command"},
        {from_web, R"({"type":"game_command","game":"quiz",)" + player + R"(,"id":"c1","text":"hi"})",
         "that game does not accept requests"},
        {from_web,
         R"({"type":"game_command","game":"race","player_id":"00000000-0000-4000-8000-000000000001","id":"c1","text":"hi"})",
         "unknown player"},
        {from_web, R"({"type":"declare_actions","actions":[]})", "only games declare actions"},
        {from_game, R"({"type":"declare_actions","actions":[{"key":"a.b","label":"A"}]})", "invalid action declaration"},
        {from_game, R"({"type":"declare_actions","actions":[{"key":"a","label":")" + label_41 + R"("}]})",
         "invalid action declaration"},
        {from_game, R"({"type":"trigger_action","game":"race",)" + player + R"(,"key":"jump"})",
         "only the local web server sends game commands"},
        {from_web, R"({"type":"trigger_action","game":"race",)" + player + R"(,"key":"duck"})",
         "that game has no such action"},
        {from_web, R"({"type":"trigger_action","game":"race",)" + player + R"(,"key":"jump"})",
         "that game is not being played"},
        {from_web, R"({"type":"declare_companion","entry":"index.html","root":"/games/quiz"})",
         "only games declare a phone screen"},
        {from_game, R"({"type":"declare_companion","entry":"index.html","root":"games/quiz"})",
         "declare_companion: root must be an absolute directory"},
        {from_game, R"({"type":"declare_companion","entry":"index.html"})",
         "declare_companion: entry must be a relative page inside root"},
        {from_game, R"({"type":"declare_companion","entry":"../secret.html","root":"/games/quiz"})",
         "declare_companion: entry must be a relative page inside root"},
        {from_game, R"({"type":"declare_companion","app":{"name":"Pad","download":"http://pad.example/a.apk"}})",
         "declare_companion: app needs a name, a package id and an https or in-root download"},
        {from_game, R"({"type":"declare_companion","app":{"name":"Pad","android":"com-pad"}})",
         "declare_companion: app needs a name, a package id and an https or in-root download"},
        {from_game, R"({"type":"declare_companion","root":"/games/quiz"})",
         "declare_companion needs an entry page, an app, or both"},
        {from_game, R"({"type":"declare_companion"})", "declare_companion needs an entry page, an app, or both"},
        {from_web, R"({"type":"companion_message","game":"race","data":1})",
         "companion_message from a phone needs game and player_id"},
        {from_other, R"({"type":"companion_message","game":"race",)" + player + R"(,"data":1})",
         "companion_message from a phone needs game and player_id"},
        {from_game, R"({"type":"companion_presence","game":"race",)" + player + R"(,"connected":true})",
         "only the local web server reports phone screens"},
        {from_other, R"({"type":"companion_presence","game":"race",)" + player + R"(,"connected":true})",
         "only the local web server reports phone screens"},
        {from_other, R"({"type":"playtests","playtests":[]})", "only the local web server reports playtests"},
        {from_game, R"({"type":"playtests","playtests":[]})", "only the local web server reports playtests"},
        {from_other, R"({"type":"player_store_drives","url":"https://hub.example","drives":{}})",
         "only the local web server hands over account drives"},
    };
    for (const auto& c : cases) {
        // Each message is sent by the peer its case names, because the same text can be allowed
        // from one sender and refused from another.
        Peer& peer = c.sender == from_game ? game : c.sender == from_web ? web : other;
        // A mismatch ends only this call, so the remaining cases still run, and the failure output
        // shows the sender and the message.
        peer.expect_refused(c.message, c.refusal);
    }
    // Nothing refused reached the game, and nothing changed.
    EXPECT_TRUE(game.drain_traffic().empty());
    auto party = web.last_party();
    ASSERT_TRUE(party);
    EXPECT_TRUE(party->companions.empty());
    // The refused action lists, including the empty one sent by the web server, did not replace
    // the game's own.
    ASSERT_EQ(party->actions.size(), 1u);
    EXPECT_EQ(party->actions[0].actions.size(), 1u);
}

// Sends the same build twice, with a broken entry after it, and reads the daemon's log to count
// what was started.
TEST(DeclarationsFlow, PlaytestsFromTheWebServerAreInstalledOnce) {
    Room room(std::string("[") + race + "]");
    auto web = room.web_server();
    // Nothing listens at the download's address, so each install fails.
    const std::string build =
        R"({"entry":{"id":"kart","title":"Kart","players":{"min":1,"max":4},"price":"free","integration":{"level":"integrated"},)"
        R"("downloads":{")" + std::string(platform::own_platform_key) + R"(":{"url":"https://127.0.0.1:)" + std::to_string(free_loopback_port()) +
        R"(/kart.zip","entrypoint":"kart.exe","sha256":")" + std::string(64, 'A') + R"("}}},"versions":{")" + std::string(platform::own_platform_key) + R"(":"0.3"}})";
    // The duplicate must not start a second install, and the broken entry must cost one warning
    // without stopping the valid build.
    web.send(R"({"type":"playtests","playtests":[)" + build + "," + build + R"(,{"entry":{"id":"bad"}}]})");
    // From an overlay without the key this message is refused, as the table of refusals shows;
    // from the web server it passes without an answer.
    web.send(R"({"type":"player_store_drives","url":"https://hub.example","drives":{"ann":"drive-1"}})");
    EXPECT_TRUE(web.drain_traffic().empty());
    auto output = [&] { return room.daemon->output(); };
    // The probe's answer shows only that the messages were handled. The install ends later, so its
    // outcome has to be awaited in the log.
    ASSERT_TRUE(wait_until([&] { return output().find("playtest install failed") != std::string::npos; }, 10s))
        << output();
    auto count = [](const std::string& log, std::string_view text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    std::string log = output();
    // The line break is part of the text, so the message must end right after the game's id.
    EXPECT_EQ(count(log, "INFO velvary_daemon: installing a playtest build game=kart\n"), 1u) << log;
    // The text stops where the cause of the failed download begins, since that wording is not the
    // test's concern.
    EXPECT_EQ(count(log, "WARN velvary_daemon: playtest install failed game=kart error=\"download failed: "), 1u) << log;
    EXPECT_EQ(count(log, "WARN velvary_daemon: ignoring a playtest with an invalid catalogue entry error="), 1u) << log;

    // A failed build is not tried again within the minute; another game's
    // build, announced after it, marks when the log has caught up.
    std::string other_build = build;
    // 6 is the length of the id with its quotes. With them the search finds the id and passes over
    // the title, the file names and the address, so only the id changes.
    other_build.replace(other_build.find("\"kart\""), 6, "\"bike\"");
    web.send(R"({"type":"playtests","playtests":[)" + build + "," + other_build + "]}");
    ASSERT_TRUE(wait_until([&] { return output().find("playtest install failed game=bike") != std::string::npos; }, 10s))
        << output();
    log = output();
    // The log is counted from the daemon's start, so 1 means that the first attempt is still the
    // only one.
    EXPECT_EQ(count(log, "installing a playtest build game=kart"), 1u) << log;
    EXPECT_EQ(count(log, "installing a playtest build game=bike"), 1u) << log;
    auto party = web.last_party();
    ASSERT_TRUE(party);
    // Only the shelf's own game is there: a build that failed to install adds nothing to the
    // library.
    EXPECT_EQ(party->library.size(), 1u);
}

}  // namespace
}  // namespace velvary::daemon::testing
