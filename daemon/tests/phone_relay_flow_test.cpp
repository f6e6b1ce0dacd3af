// Phones end to end with the real daemon: a phone screen's WebSocket on the
// daemon's own web server talking to a game through the daemon, the game's
// phone-screen files, and phone presence taking a gone phone's player out
// of the party on a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace s = protocol::server;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The daemon gets this key through VELVARY_OVERLAY_KEY, and the second test hands the same key to
// its in-process web server, so both sides must use this one constant.
constexpr std::string_view overlay_key = "phone-flow-overlay-key";
// This id is written into the resume file as the player bound to phone-1 and is also the player_id
// of messages, so the binding and the expected traffic have to agree on it.
constexpr std::string_view ann_id = "3b0e8f1c-6a2d-4e9b-8c7f-1d2e3f4a5b6c";

// A blocking socket whose reads give up after a few seconds.
tcp::socket connect_with_limit(asio::io_context& io, std::uint16_t port) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

// Status 0 stands for a reply that could not be read, which lets a polling caller compare against
// 200 without a separate error case.
struct HttpReply {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// Each call opens a connection of its own. Connecting throws on failure, so the port must already
// be listening, whereas a failed read yields the empty reply.
HttpReply http_get(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    boost::system::error_code ec;
    auto socket = connect_with_limit(io, port);
    // The number 11 means HTTP/1.1. The target goes out exactly as given, without any tidying of
    // dot segments, and the climbing paths in the first test depend on that to reach the server
    // intact.
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    if (ec) return {};
    return {response.result_int(), std::string(response[http::field::content_type]), response.body()};
}

// A phone screen: the page's WebSocket to the web server.
struct PhoneSocket {
    // The stream below is built from this context, so io must stay declared before ws; members are
    // constructed in this order and destroyed in reverse.
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    // Empty means the upgrade succeeded. Otherwise it holds the HTTP status of the answer, for
    // example 403, so a test can check a refusal without catching an exception.
    std::optional<unsigned> refused;

    PhoneSocket(std::uint16_t port, const std::string& target) {
        ws.next_layer() = connect_with_limit(io, port);
        websocket::response_type answer;
        boost::system::error_code ec;
        ws.handshake(answer, "127.0.0.1", target, ec);
        // An ordinary HTTP answer in place of the upgrade counts as a handshake error, but the
        // answer is still filled in, and its status is what the tests compare.
        if (ec) refused = answer.result_int();
    }
    void send(std::string_view text) {
        ws.text(true);
        ws.write(asio::buffer(text));
    }
    // The next text; none when the link ends or nothing comes in time.
    std::optional<std::string> read() {
        // One read collects one whole message however many frames it came in, so a fresh buffer
        // per call loses nothing.
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
};

// One connection as the test drives it: reads skip party snapshots.
struct Peer {
    LineClient client;
    // Both readers below refresh this, so it holds the newest snapshot seen so far and not
    // necessarily the daemon's current state.
    std::optional<protocol::PartySnapshot> party;

    std::optional<protocol::ServerMessage> next_traffic(std::chrono::milliseconds limit = 10s) {
        // The deadline covers the whole call. Skipped lines use up the same ten seconds, so a
        // steady stream of snapshots cannot keep the loop going for ever.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!line) return std::nullopt;
            auto message = protocol::parse_server_message(*line);
            if (!message) continue;
            // Snapshots are kept as they are skipped, so a later party_until can be satisfied by
            // one that arrived while the test was waiting for companion traffic.
            if (auto* state = std::get_if<s::PartyState>(&*message)) {
                party = state->party;
                continue;
            }
            if (auto* welcome = std::get_if<s::Welcome>(&*message)) {
                party = welcome->party;
                continue;
            }
            // The game's session commands are not what is under test.
            if (!std::holds_alternative<s::CompanionMessage>(*message) &&
                !std::holds_alternative<s::CompanionPresence>(*message) && !std::holds_alternative<s::Error>(*message))
                continue;
            // Errors are returned along with companion messages and presence, so a daemon that
            // rejects something shows up as a mismatch in the test and not as a silent wait until
            // the limit.
            return std::move(*message);
        }
        return std::nullopt;
    }
    // Reads snapshots until one passes the test.
    bool party_until(const std::function<bool(const protocol::PartySnapshot&)>& test, std::chrono::milliseconds limit = 15s) {
        // The snapshot already held is tested first, because the daemon may have nothing further
        // to send once the party has reached the wanted state.
        if (party && test(*party)) return true;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!line) return false;
            auto message = protocol::parse_server_message(*line);
            if (!message) continue;
            // Any other message read here is dropped, so companion traffic a test still wants must
            // be taken with next_traffic before this is called.
            if (auto* state = std::get_if<s::PartyState>(&*message)) party = state->party;
            if (party && test(*party)) return true;
        }
        return false;
    }
};

// Sends the hello and expects the Welcome as the very first line, keeping its snapshot as the
// starting party. A failed connection throws; a wrong or absent answer is recorded as a test
// failure and the peer is still returned.
Peer connect_peer(std::uint16_t port, const std::string& hello) {
    auto client = LineClient::connect(port);
    if (!client) throw std::runtime_error("could not connect to the daemon");
    Peer peer{std::move(*client), std::nullopt};
    EXPECT_TRUE(peer.client.send_line(hello));
    auto line = peer.client.read_line();
    auto message = protocol::parse_server_message(line.value_or(""));
    auto* welcome = message ? std::get_if<s::Welcome>(&*message) : nullptr;
    EXPECT_NE(welcome, nullptr) << line.value_or("");
    if (welcome) peer.party = welcome->party;
    return peer;
}

// The launch token the daemon gave the fake game it started for `id`.
std::string launch_token(const fs::path& records, const std::string& id) {
    // The fake game's records are polled because the launch happens in another process. A record
    // without the token leaves the string empty, so polling goes on, and after ten seconds the
    // failure is recorded and an empty token returned.
    std::string token;
    EXPECT_TRUE(wait_until([&] {
        for (const auto& record : fake_game_records(records)) {
            auto env = env_map(record.env);
            if (env["VELVARY_GAME_ID"] == id) token = env["VELVARY_TOKEN"];
        }
        return !token.empty();
    }, 10s)) << id << " was not launched";
    return token;
}

// The order matters throughout: the game must be connected and its folder declared before a phone
// can be let in, and each expected message is consumed before the next step, since next_traffic
// returns the oldest one waiting.
TEST(PhoneRelayFlow, APhoneScreenAndItsGameTalkThroughTheDaemon) {
    TempDir dir;
    const fs::path records = dir.path / "records";
    // The phone folder lies below quiz, which is the launch cwd in the shelf, because a declared
    // root has to be inside the game's directory.
    const fs::path phone = dir.path / "quiz" / "phone";
    fs::create_directories(records);
    fs::create_directories(phone / "img");
    std::ofstream(phone / "index.html") << "<p>quiz pad</p>";
    std::ofstream(phone / "img" / "a.svg") << "<svg/>";
    // This file is inside the game's folder but outside the declared root, so it is the target
    // that the refused requests below try to reach, by climbing and through the symlink.
    std::ofstream(dir.path / "quiz" / "secret.txt") << "not for phones";
    fs::create_symlink(dir.path / "quiz" / "secret.txt", phone / "leak.txt");

    // The phone's profile was bound to Ann before the restart that carried it here.
    const fs::path resume = dir.path / "resume.json";
    // phone-1 is the one profile with a binding. That makes it usable below, while the profile
    // named nobody has no player behind it.
    std::ofstream(resume) << R"({"party":{"players":[],"seats":[]},"web":{"profiles":{},"bindings":{"phone-1":")"
                          << ann_id << R"("}}})";
    auto shelf = write_shelf(dir.path, R"([{"id":"quiz","title":"Quiz Night","launch":{"command":")" FAKE_GAME_PATH
                                       R"(","args":["--hang"],"cwd":")" + (dir.path / "quiz").string() + R"("}}])");
    // The port is picked beforehand and passed in, because wait_port reports the daemon's own port
    // and the test has to know the web server's as well.
    const std::uint16_t web_port = free_loopback_port();
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_WEB", ""},
                                     {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_OVERLAY_KEY", std::string(overlay_key)},
                                     {"VELVARY_RESUME_FILE", resume.string()},
                                     {"VELVARY_UPDATE_READY_FILE", (dir.path / "ready.json").string()},
                                     {"VELVARY_UPDATE_SPLASH_FILE", (dir.path / "splash.flag").string()},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();

    // The test takes the place of the launched game on the wire, so its hello needs the very token
    // the daemon handed to that process.
    auto game = connect_peer(*port, R"({"type":"hello","role":"game","game":"quiz","token":")" +
                                        launch_token(records, "quiz") + "\"}");
    ASSERT_TRUE(game.client.send_line(R"({"type":"declare_companion","entry":"index.html","root":")" + phone.string() +
                                      "\"}"));

    // Once the web server's link has the declaration, the files are there.
    ASSERT_TRUE(wait_until([&] { return http_get(web_port, "/play/quiz/index.html").status == 200; }, 15s))
        << daemon.output();
    auto page = http_get(web_port, "/play/quiz/index.html");
    EXPECT_EQ(page.body, "<p>quiz pad</p>");
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(http_get(web_port, "/play/quiz/img/a.svg").content_type, "image/svg+xml");
    // The targets cover plain dots, percent-encoded dots, mixed-case encoding that climbs two
    // levels from img through phone to quiz, and a symlink whose name lies inside the root while
    // its file does not. The empty body shows that nothing of the file comes back with the 404.
    for (const char* target : {"/play/quiz/../secret.txt", "/play/quiz/%2e%2e/secret.txt",
                               "/play/quiz/img/%2E%2E/%2e%2e/secret.txt", "/play/quiz/leak.txt"}) {
        auto refused = http_get(web_port, target);
        EXPECT_EQ(refused.status, 404u) << target;
        EXPECT_TRUE(refused.body.empty()) << target;
    }

    // The two refusals differ by cause: a profile without a player gets 403, while a bound profile
    // asking for a game other than the connected one gets 404.
    PhoneSocket stranger(web_port, "/api/companion/ws?profile=nobody&game=quiz");
    EXPECT_EQ(stranger.refused, 403u);
    PhoneSocket wrong_game(web_port, "/api/companion/ws?profile=phone-1&game=race");
    EXPECT_EQ(wrong_game.refused, 404u);

    PhoneSocket pad(web_port, "/api/companion/ws?profile=phone-1&game=quiz");
    ASSERT_FALSE(pad.refused) << *pad.refused;
    auto ann = *json::Uuid::parse(ann_id);
    // The presence must be taken first, since it is queued ahead of whatever the phone sends.
    auto arrived = game.next_traffic();
    ASSERT_TRUE(arrived) << daemon.output();
    EXPECT_EQ(*arrived, protocol::ServerMessage(s::CompanionPresence{ann, true}));

    // Phone to game: text that is not JSON is dropped, values pass keys sorted.
    pad.send("hello there");
    // The game's next message being this tap is what proves the earlier plain text was dropped;
    // had it been relayed, it would have come first.
    pad.send(R"({"tap":{"y":2,"x":1}})");
    arrived = game.next_traffic();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(*arrived,
              protocol::ServerMessage(s::CompanionMessage{"quiz", ann, *json::parse(R"({"tap":{"x":1,"y":2}})")}));

    // Game to phone: one player's screen, then everyone's.
    ASSERT_TRUE(game.client.send_line(R"({"type":"companion_message","player_id":")" + std::string(ann_id) +
                                      R"(","data":{"score":3,"round":1}})"));
    // The raw text is compared, so the key order counts: score was sent before round and comes out
    // after it.
    EXPECT_EQ(pad.read(), R"({"round":1,"score":3})");
    // Leaving out player_id addresses every phone of the game, here the one pad.
    ASSERT_TRUE(game.client.send_line(R"({"type":"companion_message","data":[1,"two"]})"));
    EXPECT_EQ(pad.read(), R"([1,"two"])");

    pad.ws.close(websocket::close_code::normal);
    // This departure has to be read before the next phone connects, or it would be taken for that
    // phone's arrival.
    arrived = game.next_traffic();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(*arrived, protocol::ServerMessage(s::CompanionPresence{ann, false}));

    // A phone message may take 16384 bytes; one byte more ends that phone's link.
    PhoneSocket big(web_port, "/api/companion/ws?profile=phone-1&game=quiz");
    ASSERT_FALSE(big.refused);
    EXPECT_EQ(game.next_traffic(), protocol::ServerMessage(s::CompanionPresence{ann, true}));
    // The two quotes count towards the limit: 16382 letters plus 2 quotes make exactly 16384
    // bytes.
    const std::string fits(16382, 'a');
    big.send("\"" + fits + "\"");
    EXPECT_EQ(game.next_traffic(), protocol::ServerMessage(s::CompanionMessage{"quiz", ann, json::Value(fits)}));
    // One more letter makes 16385 bytes. The phone's link ends, and the game's next traffic is the
    // departure, so the long message itself was not passed on.
    big.send("\"" + fits + "a\"");
    EXPECT_FALSE(big.read().has_value());
    EXPECT_EQ(game.next_traffic(), protocol::ServerMessage(s::CompanionPresence{ann, false}));
}

// Here the web server runs inside the test process and the daemon runs beside it, so the test can
// edit the server's bindings directly and watch the result through an overlay's snapshots.
TEST(PhonePresenceFlow, AGonePhonesPlayerLeavesThePartyTenSecondsOnTheClock) {
    TempDir dir;
    auto shelf = write_shelf(dir.path, R"([{"id":"race","title":"Space Race","min_players":1,"max_players":8}])");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_OVERLAY_KEY", std::string(overlay_key)}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = connect_peer(*port, R"({"type":"hello","role":"overlay"})");
    ASSERT_TRUE(screen.client.send_line(R"({"type":"join_party","name":"Ann"})"));
    ASSERT_TRUE(screen.party_until([](const auto& p) { return p.players.size() == 1; }));
    // The daemon assigns the id on joining, so it has to be read from the snapshot before it can
    // be bound to a phone.
    const protocol::PlayerId ann = screen.party->players[0].id;

    // The web server in this process, on a clock the test moves.
    std::atomic<std::int64_t> offset_s{0};
    // The callbacks below capture these locals by reference, so they must be declared before web,
    // which is then destroyed ahead of them.
    std::atomic<int> ticks{0};
    std::vector<std::string> log;
    std::mutex log_lock;
    local_web::WebServerOptions options;
    options.daemon_addr = "127.0.0.1:" + std::to_string(*port);
    options.overlay_key = std::string(overlay_key);
    // No cloud lobby: nothing but loopback is reached.
    options.settings.offline = true;
    // Its own players.json: without one the server would keep it below the
    // working directory, which may be the checkout.
    options.settings.player_memory = dir.path / "players.json";
    options.lan_base = [] { return std::string("http://127.0.0.1:7913"); };
    // Port 0 lets the system choose a free one; the test reaches the server through state() and
    // needs no address.
    options.settings.port = 0;
    // The start time is captured once by value, so real time passing during the test adds nothing.
    // Presence sees time move by exactly the offset, and slow machines cannot reach ten seconds
    // early.
    options.presence_clock = [&, start = std::chrono::steady_clock::now()] {
        ++ticks;
        return start + std::chrono::seconds(offset_s.load());
    };
    options.log = [&](spdlog::level::level_enum, std::string_view, std::string_view message,
                      const std::vector<local_web::LogField>& fields) {
        std::lock_guard guard(log_lock);
        // Fields are appended as key=value after the message, and the search at the end of the
        // test relies on this exact form.
        std::string line(message);
        for (const auto& f : fields) line += " " + f.key + "=" + f.value;
        log.push_back(line);
    };
    auto web = local_web::WebServerRuntime::start(std::move(options));
    // Both entries are made in a single call on the state, so the binding and the player's entry
    // are set together.
    web->state()->with([&](local_web::AppState& s) {
        s.bindings["phone-a"] = ann;
        s.phone_players[ann] = false;
    });

    // The linked phone is reported to the daemon.
    ASSERT_TRUE(screen.party_until([&](const auto& p) { return p.phones == std::vector<protocol::PlayerId>{ann}; }))
        << daemon.output();
    // The phone goes: the empty list is reported at the tick that first misses it.
    web->state()->with([](local_web::AppState& s) { s.bindings.clear(); });
    ASSERT_TRUE(screen.party_until([](const auto& p) { return p.phones.empty(); }));
    // Nine seconds later Ann is still there, whatever the number of ticks.
    offset_s = 9;
    // The offset is stored before this count is read, so each clock reading counted afterwards
    // already returns the nine-second time. Waiting for two of them gives presence the chance to
    // remove Ann too early before the check.
    const int seen = ticks.load();
    ASSERT_TRUE(wait_until([&] { return ticks.load() >= seen + 2; }, 10s));
    EXPECT_TRUE(web->state()->with([&](local_web::AppState& s) { return s.phone_players.contains(ann); }));
    // At ten whole seconds she leaves.
    offset_s = 10;
    ASSERT_TRUE(screen.party_until([](const auto& p) { return p.players.empty(); })) << daemon.output();
    // The log can be written from the server's side, so it is searched under the lock. The guard
    // is declared after web and is released first, leaving the lock free while the server goes
    // down.
    std::lock_guard guard(log_lock);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "phone left the room, its player leaves the party player=PlayerId(" + ann.to_string() + ")"),
              log.end());
}

}  // namespace
}  // namespace velvary::daemon::testing
