// The running game's phone screen through the cloud: the bundle uploaded
// over WSS to the fake cloud, and phone messages relayed both ways between
// the cloud's phones and a scripted daemon behind the phone-screen relay.

#include "velvary/local_web/server/cloud_companion.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <random>

#include "fake_cloud.hpp"
#include "scripted_daemon.hpp"
#include "eventually.hpp"

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::CloudSocket;
using testing::FakeCloud;
using testing::ScriptedDaemon;

// Drives the cloud companion task with a fake cloud on one side and a scripted daemon on the
// other. The daemon announces a running quiz, the task uploads the quiz's screen files as a
// bundle, and phone frames then pass through the hub and the phone-screen relay to the daemon and
// back. The tests check the exact messages at both ends, the loss of a link whose far end stops
// reading, and the conditions under which the hub has a phone screen at all. Ann's account is
// bound to a player and Bob's is not, so his phone must not get through.
const std::string ann = "00000000-0000-4000-8000-00000000000a";
const std::string bob = "00000000-0000-4000-8000-00000000000b";
const std::string session_id = "00000000-0000-4000-8000-0000000000e1";

// A directory of its own for each test, named from the process id and a random number so that
// parallel runs do not meet. It goes away with the object, and a failed removal is ignored.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velvary-cloudphone-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path / "screen");
        std::ofstream(path / "screen" / "index.html") << "<p>quiz</p>";
        std::ofstream(path / "screen" / "app.js") << "go()";
        // Outside the declared folder: never uploaded.
        std::ofstream(path / "secret.json") << "{}";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Builds a party that meets every condition for a phone screen: a running session, a companion
// screen for the same game and a library entry with its title. The last hub test takes these away
// one at a time.
protocol::PartySnapshot running_quiz(const fs::path& root) {
    protocol::PartySnapshot party;
    protocol::SessionInfo session;
    session.id = *json::Uuid::parse(session_id);
    session.game = "quiz";
    session.phase = protocol::SessionPhase::running;
    party.active_session = session;
    protocol::CompanionScreen screen;
    screen.game = "quiz";
    screen.entry = "index.html";
    screen.root = root.string();
    party.companions.push_back(screen);
    protocol::GameMeta meta;
    meta.id = "quiz";
    meta.title = "Quiz Night";
    party.library.push_back(meta);
    return party;
}

// rest is raw JSON put in before the closing brace, so it must start with its own comma; nothing
// is escaped. frame("message", "c1", R"(,"data":1)") gives
// {"type":"message","connection":"c1","data":1}.
std::string frame(std::string_view type, std::string_view connection, std::string_view rest = "") {
    return R"({"type":")" + std::string(type) + R"(","connection":")" + std::string(connection) + "\"" +
           std::string(rest) + "}";
}

using testing::eventually;

// The web state with its own hub and Ann's phone bound through the cloud.
AppStateHandle state_with_ann(const std::string& daemon_addr, const std::shared_ptr<CompanionHub>& hub) {
    AppState initial = app_state_new(daemon_addr, "http://127.0.0.1:7913");
    initial.companion = hub;
    // The binding is what lets a phone in: a connect frame names a player id, and only Ann's is
    // known to this state.
    initial.bindings["cloud_acct-a"] = *json::Uuid::parse(ann);
    return std::make_shared<SharedAppState>(std::move(initial));
}

TEST(CloudCompanion, RelaysPhoneMessagesBetweenTheCloudAndTheGame) {
    // First in, last out: the relay's queues live on it.
    asio::io_context io;
    TempDir dir;
    const auto ann_id = *json::Uuid::parse(ann);
    // Plays the game: each companion message is answered with a score for Ann. Other texts,
    // presence among them, are passed over, and a failed read ends the handler.
    ScriptedDaemon daemon([&](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        co_await d.send(ws, ScriptedDaemon::welcome(running_quiz(dir.path / "screen")));
        for (;;) {
            auto text = co_await d.read(ws);
            if (!text) co_return;
            if (text->find(R"("type":"companion_message")") == std::string::npos) continue;
            protocol::server::CompanionMessage back{"quiz", ann_id, *json::parse(R"({"score":3})")};
            co_await d.send(ws, back);
        }
    });

    auto hub = std::make_shared<CompanionHub>();
    auto state = state_with_ann(daemon.addr, hub);

    // Declared before the fake cloud, whose end joins the handlers using them.
    std::promise<std::pair<std::string, std::string>> seen;  // the bundle, the game's message
    std::atomic<int> links{0};
    FakeCloud cloud;
    auto trust = cloud.trust();
    cloud.on_websocket("/v1/lobbies/companion", [&](CloudSocket& socket) {
        auto bundle = socket.read();
        // Only the first link plays the script. A later link is just read until it closes, because
        // setting the promise a second time would throw.
        if (links++ > 0) {
            while (socket.read()) {
            }
            return;
        }
        // None of the next four frames may reach the game. Ann is bound, so only the 65-character
        // connection id can rule out the first; then come an unbound player, a message for a
        // connection never opened, and text that is not JSON.
        socket.write(frame("connect", std::string(65, 'x'), R"(,"player":")" + ann + "\""));
        socket.write(frame("connect", "c-bob", R"(,"player":")" + bob + "\""));
        socket.write(frame("message", "nobody", R"(,"data":1)"));
        socket.write("not json");
        socket.write(frame("connect", "c1", R"(,"player":")" + ann + "\""));
        socket.write(frame("message", "c1", R"(,"data":{"tap":1})"));
        // Blocks until the game's answer has made the whole round. That it arrives on this same
        // link also shows that the bad frames before it did not close the link.
        auto back = socket.read();
        seen.set_value({bundle.value_or(""), back.value_or("")});
        socket.write(frame("disconnect", "c1"));
        // Keeps the link open after the disconnect frame, so the presence message that follows
        // comes from that frame and not from a closed socket.
        while (socket.read()) {
        }
    });

    CloudSession session(cloud.origin(), CloudHttp());
    session.set_token("room-token");
    asio::co_spawn(io, phone_screen_relay_task(state, hub, {}), asio::detached);
    CloudCompanionOptions options;
    options.pause = std::chrono::milliseconds(20);
    asio::co_spawn(io, cloud_companion_task(session, state, options), asio::detached);
    std::thread runner([&] { io.run(); });

    auto got = seen.get_future();
    // The wait is bounded because get() on a promise that is never set would block for ever.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [bundle_text, back] = got.get();
    EXPECT_EQ(back, R"({"connection":"c1","data":{"score":3}})");

    const std::string present = protocol::client_message_to_json(protocol::client::CompanionPresence{"quiz", ann_id, true});
    const std::string gone = protocol::client_message_to_json(protocol::client::CompanionPresence{"quiz", ann_id, false});
    const std::string tap = protocol::client_message_to_json(
        protocol::client::CompanionMessage{"quiz", ann_id, *json::parse(R"({"tap":1})")});
    // The message that Ann's phone has gone is the last one expected, so once it is there the
    // earlier ones have been received too.
    EXPECT_TRUE(eventually([&] {
        auto texts = daemon.received();
        return std::find(texts.begin(), texts.end(), gone) != texts.end();
    }));
    // The relay and the companion task are stopped before the daemon's texts are compared, so
    // neither can add to them meanwhile.
    io.stop();
    runner.join();

    // Only the bound player's phone came through, and only once.
    std::vector<std::string> companion_texts;
    for (const auto& text : daemon.received()) {
        if (text.find("companion") != std::string::npos) companion_texts.push_back(text);
    }
    // Comparing the whole list also rules out extra messages: one from Bob or a second presence
    // for Ann would fail it.
    EXPECT_EQ(companion_texts, (std::vector<std::string>{present, tap, gone}));

    const auto bundle = json::parse(bundle_text);
    ASSERT_TRUE(bundle) << bundle_text;
    EXPECT_EQ(bundle->find("game")->as_string(), "quiz");
    EXPECT_EQ(bundle->find("session")->as_string(), session_id);
    EXPECT_EQ(bundle->find("title")->as_string(), "Quiz Night");
    EXPECT_EQ(bundle->find("entry")->as_string(), "index.html");
    std::vector<std::string> files;
    for (const auto& [name, data] : bundle->find("files")->as_object()) files.push_back(name);
    // The names are relative to the declared folder, and secret.json, which lies beside that
    // folder, must not be among them.
    EXPECT_EQ(files, (std::vector<std::string>{"app.js", "index.html"}));

    const auto upgrades = cloud.requests("GET", "/v1/lobbies/companion");
    ASSERT_FALSE(upgrades.empty());
    // The token travels in the header of the websocket's upgrade request, before any frame is
    // sent.
    EXPECT_EQ(upgrades[0].header("authorization"), "Bearer room-token");
}

TEST(CloudCompanion, ACloudThatStopsReadingLosesTheLinkAtTheSendBound) {
    asio::io_context io;
    TempDir dir;
    const auto ann_id = *json::Uuid::parse(ann);
    // More than the socket buffers on both sides hold, for the cloud's phone.
    const json::Value large(std::string(16 * 1024 * 1024, 'z'));
    const std::string present = protocol::client_message_to_json(protocol::client::CompanionPresence{"quiz", ann_id, true});
    ScriptedDaemon daemon([&](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        co_await d.send(ws, ScriptedDaemon::welcome(running_quiz(dir.path / "screen")));
        bool sent = false;
        for (;;) {
            auto text = co_await d.read(ws);
            if (!text) co_return;
            // The large message waits for Ann's presence, since before that there is no phone to
            // send it to. The flag keeps a later link's presence from sending it again.
            if (sent || *text != present) continue;
            sent = true;
            protocol::server::CompanionMessage big{"quiz", ann_id, large};
            co_await d.send(ws, big);
        }
    });

    auto hub = std::make_shared<CompanionHub>();
    auto state = state_with_ann(daemon.addr, hub);

    // The first link: the bundle read, a phone connected, then nothing more
    // read while the connection stays open until the test lets it go.
    // The handler's state outlives the fake cloud, whose end joins the
    // connection threads still waiting on it.
    std::promise<void> let_go;
    auto released = let_go.get_future().share();
    std::atomic<int> links{0};
    FakeCloud cloud;
    auto trust = cloud.trust();
    cloud.on_websocket("/v1/lobbies/companion", [&](CloudSocket& socket) {
        (void)socket.read();
        // The first link stops reading after its connect frame, so the large message fills the
        // buffers and the send cannot finish.
        if (links++ == 0) {
            socket.write(frame("connect", "c1", R"(,"player":")" + ann + "\""));
            (void)released.wait_for(std::chrono::seconds(60));
        }
        while (socket.read()) {
        }
    });

    CloudSession session(cloud.origin(), CloudHttp());
    session.set_token("room-token");
    asio::co_spawn(io, phone_screen_relay_task(state, hub, {}), asio::detached);
    CloudCompanionOptions options;
    options.pause = std::chrono::milliseconds(20);
    // The bound under test: a send that makes no headway for this long has to cost the link, well
    // before the handler's own 60-second hold ends.
    options.send_wait = std::chrono::milliseconds(500);
    asio::co_spawn(io, cloud_companion_task(session, state, options), asio::detached);
    std::thread runner([&] { io.run(); });

    // The phone's registration goes with the link, though the cloud still
    // holds its end open.
    const std::string gone = protocol::client_message_to_json(protocol::client::CompanionPresence{"quiz", ann_id, false});
    const bool dropped = eventually([&] {
        auto texts = daemon.received();
        return std::find(texts.begin(), texts.end(), gone) != texts.end();
    });
    // Sampled before the release below, to show that the link was dropped by the sender and not
    // because the test had let the cloud go on.
    const bool still_held = released.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    // Must come before the fake cloud is destroyed: its end joins the handler, which would
    // otherwise sit out the rest of its 60 seconds.
    let_go.set_value();
    io.stop();
    runner.join();
    EXPECT_TRUE(dropped) << "the link's send still waits on a cloud that reads nothing";
    EXPECT_TRUE(still_held);
}

TEST(CloudCompanion, NoAttemptWithoutARunningScreenOrAToken) {
    TempDir dir;
    auto hub = std::make_shared<CompanionHub>();
    // A hub that has not been given a snapshot yet has no screen to offer.
    EXPECT_FALSE(hub->current_phone_screen());
    protocol::PartySnapshot idle = running_quiz(dir.path / "screen");
    idle.active_session.reset();
    hub->store_party_snapshot(idle);
    EXPECT_FALSE(hub->current_phone_screen());
    EXPECT_FALSE(hub->active_session_id());
    protocol::PartySnapshot other = running_quiz(dir.path / "screen");
    // A session is running, but the only companion screen belongs to quiz, so it must not be
    // offered for race.
    other.active_session->game = "race";
    hub->store_party_snapshot(other);
    EXPECT_FALSE(hub->current_phone_screen());
    protocol::PartySnapshot untitled = running_quiz(dir.path / "screen");
    untitled.library.clear();
    hub->store_party_snapshot(untitled);
    // Without a library entry there is no title, and the game's id stands in for it.
    EXPECT_EQ(hub->current_phone_screen()->second, "quiz");
    EXPECT_EQ(hub->active_session_id(), session_id);
}

TEST(CloudCompanion, OnlyHeaderSafeTokens) {
    // A tab is allowed inside a header value. A carriage return and line feed would end the header
    // and start another, and 0x7f is a control character, so both are refused.
    EXPECT_TRUE(is_header_value("Bearer a\tb"));
    EXPECT_FALSE(is_header_value("Bearer a\r\nx: y"));
    EXPECT_FALSE(is_header_value("Bearer \x7f"));
}

}  // namespace
}  // namespace velvary::local_web
