// The web server's daemon links as the product starts the server: every
// exchange on a link of its own, so joins at once each get their own player
// (also when their profiles share a name), one link's refusal or silence
// never reaches another, a send that fails is a lost link, confirmations
// that take seconds hold no thread while pages and phone screens go on.

#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "scripted_daemon.hpp"

#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/cloud_delivery.hpp"
#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/host_lobby.hpp"
#include "run_now.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using testing::ScriptedDaemon;
using Clock = std::chrono::steady_clock;
using Socket = ScriptedDaemon::Socket;

// A party that follows the identity messages of the web server, on the
// scripted daemon's one thread; joins show up `join_delay` after they came.
// Every change is broadcast to every connection, as the daemon does.
struct PartyModel {
    // Zero still goes through a timer, so a player shows only after the handler of its join has
    // gone back to reading.
    std::chrono::milliseconds join_delay{0};
    bool refuse_profiles = false;  // a player's skin colour never shows
    // Atomic because a test flips it on its own thread while the daemon's thread reads it.
    std::atomic<bool> drop_on_join{false};  // the link is dropped when a join comes
    // Plain data, touched by the daemon's thread alone once it runs; a test that wants companions
    // in it puts them there before it starts the daemon.
    protocol::PartySnapshot party;
    int next_id = 1;
    // Counted on the daemon's thread and polled from the test's, hence atomic.
    std::atomic<int> joins_seen{0};
    std::atomic<int> leaves_seen{0};
    std::atomic<int> phone_messages{0};

    // One connection's queue of texts to send. Its reader and its writer coroutine share
    // ownership, and both run on the daemon's one thread, so no lock is needed.
    struct Outbox {
        std::deque<std::string> texts;
        // Optional only because a timer needs an executor, which is known once the connection's
        // coroutine runs; it must be filled before the first `say`.
        std::optional<asio::steady_timer> wake;
        bool alive = true;
        void say(std::string text) {
            texts.push_back(std::move(text));
            // The cancel is the wake-up signal. If the writer is busy sending instead of waiting,
            // the cancel does nothing, and the text is still found because the writer empties the
            // queue before it waits again.
            wake->cancel();
        }
    };
    // Weak, so that a connection that has ended is not kept alive by this list; its entry is
    // dropped at the next broadcast.
    std::vector<std::weak_ptr<Outbox>> outboxes;

    // Turns the party into text once and queues the same text on each live connection. It sends
    // nothing itself, so it can be called from a timer handler as well as from a reader.
    void broadcast() {
        const std::string text = protocol::server_message_to_json(protocol::server::PartyState{party});
        std::erase_if(outboxes, [](const auto& weak) { return weak.expired(); });
        for (auto& weak : outboxes) {
            if (auto outbox = weak.lock()) outbox->say(text);
        }
    }

    // The returned script keeps a pointer to this model, so the model has to outlive the daemon:
    // the tests declare it first. The script runs once for each connection, and all connections
    // share the one party.
    ScriptedDaemon::Script script() {
        return [this](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // One writer per connection: the delayed joins and the replies
            // share the socket.
            auto outbox = std::make_shared<Outbox>();
            // The expiry is never reached, so only `cancel` ends a wait. A cancel leaves the
            // expiry as it is, and the next wait blocks again.
            outbox->wake.emplace(executor, asio::steady_timer::time_point::max());
            asio::co_spawn(
                executor,
                [](Socket& ws, std::shared_ptr<Outbox> outbox) -> asio::awaitable<void> {
                    // Send everything queued, then sleep until woken. `alive` is checked only
                    // after a wake-up, so texts queued before the end are still tried.
                    while (outbox->alive) {
                        while (!outbox->texts.empty()) {
                            // Moved into the coroutine's own frame: the buffer must stay valid for
                            // the whole asynchronous write, while `say` may change the queue.
                            std::string text = std::move(outbox->texts.front());
                            outbox->texts.pop_front();
                            ws.text(true);
                            // `as_tuple` hands the error back as a value, so a peer that has gone
                            // ends the writer quietly instead of throwing out of a detached
                            // coroutine.
                            auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
                            (void)n;
                            if (ec) co_return;
                        }
                        (void)co_await outbox->wake->async_wait(asio::as_tuple(asio::use_awaitable));
                    }
                }(ws, outbox),
                asio::detached);

            co_await d.read(ws);  // the hello
            // The welcome is queued before the outbox is listed for broadcasts, so it is the first
            // text out. Nothing suspends between the two steps, so no change of the party can fall
            // between the welcome and the first broadcast.
            outbox->say(protocol::server_message_to_json(ScriptedDaemon::welcome(party)));
            outboxes.push_back(outbox);
            for (;;) {
                auto text = co_await d.read(ws);
                // An empty read means the link is gone; a text that does not parse is merely
                // skipped.
                if (!text) break;
                auto message = protocol::parse_client_message(*text);
                if (!message) continue;
                if (auto* join = std::get_if<protocol::client::JoinParty>(&*message)) {
                    ++joins_seen;
                    // The join is counted but adds no player. The socket is closed below the
                    // WebSocket layer, so the web server sees the link vanish without a closing
                    // handshake, and `break` leads to the same clean-up as a normal end.
                    if (drop_on_join) {
                        boost::system::error_code ignored;
                        boost::beast::get_lowest_layer(ws).socket().close(ignored);
                        break;
                    }
                    protocol::Player player;
                    // The counter fills the last twelve digits: `next_id` 1 gives
                    // 00000000-0000-4000-8000-000000000001. Each join thus gets an id of its own,
                    // even when names are equal.
                    player.id = protocol::PlayerId::parse(fmt::format("00000000-0000-4000-8000-{:012}", next_id++)).value();
                    player.name = join->name;
                    player.avatar = join->avatar;
                    // The handler holds the timer's shared pointer, which keeps it alive until it
                    // fires. The reader goes straight on, so further messages are handled during
                    // the delay, and the player shows even if the link that asked for it has
                    // closed by then.
                    auto timer = std::make_shared<asio::steady_timer>(executor, join_delay);
                    timer->async_wait([this, timer, player](boost::system::error_code) {
                        party.players.push_back(player);
                        broadcast();
                    });
                } else if (auto* skin = std::get_if<protocol::client::SetPlayerSkinColor>(&*message)) {
                    // With `refuse_profiles` the colour is left alone but the party is still
                    // broadcast, so the web server hears news that never contains what it asked
                    // for, which is different from silence.
                    for (auto& p : party.players) {
                        if (p.id == skin->player_id && !refuse_profiles) p.skin_color = skin->skin_color;
                    }
                    broadcast();
                } else if (auto* leave = std::get_if<protocol::client::LeaveParty>(&*message)) {
                    ++leaves_seen;
                    // An id that is not in the party removes nobody, and the unchanged party is
                    // broadcast all the same.
                    std::erase_if(party.players, [&](const auto& p) { return p.id == leave->player_id; });
                    broadcast();
                } else if (std::holds_alternative<protocol::client::CompanionMessage>(*message)) {
                    ++phone_messages;
                }
            }
            // Both steps are needed: without the cancel the writer would sleep on its endless
            // timer and keep the outbox alive, and without the flag it would wake and go back to
            // sleep.
            outbox->alive = false;
            outbox->wake->cancel();
        };
    }
};

// `mkdtemp` creates the folder and writes its final name over the X's in place, which is why the
// pattern is a mutable local string. The result is copied into a path before that string goes.
std::filesystem::path temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velvary-links-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// The web server under test, run inside this process against the given daemon address, with a
// folder of its own for what it stores.
struct WebServer {
    std::filesystem::path dir = temp_dir();
    std::unique_ptr<WebServerRuntime> runtime;
    // Stays 0 if the runtime reports no port, which tests that cannot use `link_up` check for.
    std::uint16_t port = 0;

    explicit WebServer(const std::string& daemon_addr) {
        WebServerOptions options;
        options.daemon_addr = daemon_addr;
        options.settings.offline = true;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        // Port 0 lets the system pick a free one, so servers of tests running side by side do not
        // collide; the real number is read back after the start.
        options.settings.port = 0;
        options.settings.player_memory = dir / "players.json";
        runtime = WebServerRuntime::start(std::move(options));
        port = runtime->port().value_or(0);
    }
    ~WebServer() {
        // The server is taken down before its folder is deleted, so it does not lose its player
        // file while running. The `error_code` form of the removal keeps the destructor from
        // throwing.
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Puts the profile straight into the server's state instead of going through a route; an
    // existing profile with the same id is replaced.
    void add_profile(const std::string& id, const std::string& name) {
        runtime->state()->with([&](AppState& s) {
            Profile profile;
            profile.id = id;
            profile.username = name;
            s.profiles[id] = profile;
        });
    }
    // The avatar is what tells players apart when their profiles share a name.
    void add_profile(const std::string& id, const std::string& name, const std::string& avatar) {
        runtime->state()->with([&](AppState& s) {
            Profile profile;
            profile.id = id;
            profile.username = name;
            profile.avatar = avatar;
            s.profiles[id] = profile;
        });
    }
    // The party as the phone-screen relay's standing link last heard it.
    std::optional<protocol::PartySnapshot> relay_party() {
        // The hub's handle is copied out first, so the snapshot is asked for after `with` has
        // returned.
        auto hub = runtime->state()->with([](AppState& s) { return s.companion; });
        return hub ? hub->current_party_snapshot() : std::nullopt;
    }
    // Waits, within a deadline, for the relay's first snapshot.
    bool link_up() {
        // Polls every 5 ms and gives up after 10 seconds, so a daemon that never welcomes the
        // relay fails the test instead of hanging it.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (relay_party()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // For tests that call the exchange functions directly rather than through HTTP.
    DaemonTarget target() { return daemon_target(*runtime->state()); }
    // Blocks until the reply is in, so joins at the same time need a thread each. Empty when no
    // HTTP reply came at all, which the tests tell apart from an error status.
    std::optional<testing::HttpReply> join(const std::string& id) {
        return testing::http_request(port, "POST", "/api/profiles/" + id + "/join", R"({"link_revision":0})",
                                     "application/json");
    }
};

// Gives an empty string for a body that is not JSON, is no object, or lacks a text under that key,
// so a bad reply shows up as a failed comparison and not as a crash.
std::string member(const std::string& body, const std::string& key) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return {};
    const json::Value* found = value->find(key);
    return found && found->is_string() ? found->as_string() : std::string();
}

TEST(DaemonLinks, JoinsAtOnceEachGetTheirOwnPlayer) {
    testing::DaemonProcess daemon;
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    // Kept across the rounds, so a player handed out in round 0 and again in round 2 is noticed
    // too. A missing id reads as "" and would also clash from the second time on.
    std::set<std::string> all_players;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> ids;
        for (int i = 0; i < 8; ++i) {
            ids.push_back(fmt::format("p-{}-{}", round, i));
            web.add_profile(ids.back(), fmt::format("Ann {} {}", round, i));
        }
        std::vector<std::future<std::optional<testing::HttpReply>>> joins;
        // `launch::async` forces a thread for each join; a deferred task would run only at
        // `get()`, one after another, and the joins would never overlap.
        for (const auto& id : ids) joins.push_back(std::async(std::launch::async, [&web, id] { return web.join(id); }));
        for (int i = 0; i < 8; ++i) {
            auto reply = joins[i].get();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200u) << reply->body;
            EXPECT_EQ(member(reply->body, "status"), "joined");
            EXPECT_EQ(member(reply->body, "player"), fmt::format("Ann {} {}", round, i));
            const std::string player = member(reply->body, "player_id");
            EXPECT_TRUE(all_players.insert(player).second) << "one player answered twice: " << player;
        }
    }
    EXPECT_EQ(all_players.size(), 24u);
    // Each binding is the player the daemon shows under that profile's name.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Counts bindings whose player is absent or has the wrong name. 99 stands for "cannot tell
    // yet" and cannot be confused with the 0 that ends the wait. Polling is needed because the
    // relay hears of the party on its own link and may lag behind the replies.
    auto misnamed = [&] {
        auto party = web.relay_party();
        if (!party) return std::size_t{99};
        auto bindings = web.runtime->state()->with([](AppState& s) { return s.bindings; });
        std::size_t wrong = 0;
        for (const auto& [profile, player] : bindings) {
            auto at = std::find_if(party->players.begin(), party->players.end(), [&](const auto& p) { return p.id == player; });
            // Reads the numbers back out of the id by position: "p-1-3" has '1' at index 2 and '3'
            // at index 4, giving "Ann 1 3". This works only while both numbers have one digit.
            const std::string expected = fmt::format("Ann {} {}", profile[2] - '0', profile[4] - '0');
            if (at == party->players.end() || at->name != expected) ++wrong;
        }
        return bindings.size() == 24 ? wrong : std::size_t{99};
    };
    while (misnamed() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Evaluated once more after the loop, so running into the deadline fails here with the number
    // of wrong bindings.
    EXPECT_EQ(misnamed(), 0u);
}

TEST(DaemonLinks, JoinsOfProfilesNamedAlikeEachGetTheirOwnPlayer) {
    // Joins show late, so all eight are waiting at once unless the web
    // server takes the joins of one name one at a time.
    PartyModel model;
    // Set before the daemon starts, since the field is not atomic.
    model.join_delay = std::chrono::milliseconds(50);
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    constexpr int twins = 8;
    for (int i = 0; i < twins; ++i) web.add_profile(fmt::format("twin-{}", i), "Twin", fmt::format("avatar-{}", i));
    std::vector<std::future<std::optional<testing::HttpReply>>> joins;
    for (int i = 0; i < twins; ++i) {
        joins.push_back(std::async(std::launch::async, [&web, i] { return web.join(fmt::format("twin-{}", i)); }));
    }
    std::set<std::string> players;
    for (int i = 0; i < twins; ++i) {
        auto reply = joins[i].get();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
        EXPECT_EQ(member(reply->body, "status"), "joined");
        players.insert(member(reply->body, "player_id"));
    }
    // The set drops repeats, so fewer than eight entries means two profiles were given the same
    // player.
    EXPECT_EQ(players.size(), static_cast<std::size_t>(twins));
    // Each profile is bound to the player that carries its own avatar.
    auto bindings = web.runtime->state()->with([](AppState& s) { return s.bindings; });
    ASSERT_EQ(bindings.size(), static_cast<std::size_t>(twins));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Names cannot tell the twins apart, so the avatar does. Without a snapshot all eight count as
    // wrong, which keeps the polling going.
    auto mismatched = [&] {
        auto party = web.relay_party();
        if (!party) return twins;
        int wrong = 0;
        for (const auto& [profile, player] : bindings) {
            auto at = std::find_if(party->players.begin(), party->players.end(), [&](const auto& p) { return p.id == player; });
            // Cuts off "twin-": "twin-3" leaves "3" and expects "avatar-3".
            const std::string avatar = "avatar-" + profile.substr(5);
            if (at == party->players.end() || at->avatar.value_or("") != avatar) ++wrong;
        }
        return wrong;
    };
    while (mismatched() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(mismatched(), 0);
    // The turns of the name are given back: nothing of them stays in the state.
    EXPECT_TRUE(web.runtime->state()->with([](AppState& s) { return s.join_gates.empty(); }));
}

TEST(DaemonLinks, AWelcomeThatNeverComesAnswers504AfterTwoSeconds) {
    // The daemon takes every connection and its hello, and says nothing.
    ScriptedDaemon daemon([](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> { co_await d.drain(ws); });
    WebServer web(daemon.addr);
    // `link_up` would never succeed here, as the relay's link gets no welcome either, so only the
    // port is checked.
    ASSERT_NE(web.port, 0);
    // Both requests run at once, each timed on its own thread. Had the second to wait for the
    // first to give up, it would take about 4 seconds and break the upper bound.
    std::vector<std::future<std::pair<unsigned, Clock::duration>>> reads;
    for (const char* target : {"/api/playlist", "/api/actions?profile=p-1"}) {
        reads.push_back(std::async(std::launch::async, [&web, target] {
            const auto start = Clock::now();
            auto reply = testing::http_request(web.port, "GET", target);
            // 0 marks a missing reply and can never pass for the expected 504.
            return std::pair{reply ? reply->status : 0u, Clock::now() - start};
        }));
    }
    for (auto& read : reads) {
        auto [status, took] = read.get();
        EXPECT_EQ(status, 504u);
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        EXPECT_LT(took, std::chrono::milliseconds(3900)) << "the welcome wait is 2 seconds, not the 4 of the connect";
    }
}

TEST(DaemonLinks, ARefusalOfOneLinkNeverReachesAnother) {
    // A quit is refused, a retry accepted; the retry's answer waits until
    // the refusal has gone out, so both are out at the same time.
    // Both live on the daemon's thread; the retry's timer lives in its
    // connection, so it goes with the daemon's runtime.
    struct Shared {
        bool refused = false;
        // Weak, so this shared record does not keep a timer beyond the connection that owns it.
        std::weak_ptr<asio::steady_timer> refusal_sent;
    };
    auto shared = std::make_shared<Shared>();
    ScriptedDaemon daemon([shared](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Messages named before they are awaited: g++ 12 destroys temporaries
        // of an awaited expression twice.
        const protocol::ServerMessage welcome = ScriptedDaemon::welcome();
        const protocol::ServerMessage refusal = protocol::server::Error{"Only the host may end the party"};
        const protocol::ServerMessage accepted = protocol::server::PartyState{};
        co_await d.read(ws);
        co_await d.send(ws, welcome);
        for (;;) {
            auto text = co_await d.read(ws);
            if (!text) co_return;
            auto message = protocol::parse_client_message(*text);
            if (!message) continue;
            if (std::holds_alternative<protocol::client::QuitParty>(*message)) {
                co_await d.send(ws, refusal);
                // Set only after the send has completed, so whoever sees the flag knows the
                // refusal is out. If the quit comes first there is no timer to cancel, and the
                // retry finds the flag already set and skips its wait.
                shared->refused = true;
                if (auto waiting = shared->refusal_sent.lock()) waiting->cancel();
            } else if (std::holds_alternative<protocol::client::RetryLobby>(*message)) {
                // The wait sits in a loop on the flag, so a wake-up alone does not release the
                // answer.
                auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
                shared->refusal_sent = timer;
                while (!shared->refused) (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
                co_await d.send(ws, accepted);
            }
        }
    });
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    // The lambda captures nothing and takes the target by value, so all it uses lives in the
    // coroutine's frame.
    auto both = [](DaemonTarget target) -> asio::awaitable<std::pair<unsigned, unsigned>> {
        using namespace asio::experimental::awaitable_operators;
        const protocol::ClientMessage quit_message{protocol::client::QuitParty{}};
        const protocol::ClientMessage retry_message{protocol::client::RetryLobby{}};
        // Calling these only creates the awaitables; the `&&` below starts both and resumes when
        // both have an answer. The two messages are named above so that they outlive both
        // exchanges.
        auto quit = send_recovery_action(target, quit_message);
        auto retry = send_recovery_action(target, retry_message);
        auto answers = co_await (std::move(quit) && std::move(retry));
        co_return std::pair{std::get<0>(answers), std::get<1>(answers)};
    };
    auto answers = run_within(both(web.target()), std::chrono::seconds(10));
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->first, 409u);
    EXPECT_EQ(answers->second, 204u) << "the retry read the quit's refusal";
}

TEST(DaemonLinks, ASendThatFailsIsALostLinkAndNothingCountsAsDelivered) {
    // The daemon welcomes the link and resets it at once, before the drives
    // can be written.
    ScriptedDaemon daemon([](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        const protocol::ServerMessage welcome = ScriptedDaemon::welcome();
        co_await d.read(ws);
        co_await d.send(ws, welcome);
        auto& socket = boost::beast::get_lowest_layer(ws).socket();
        boost::system::error_code ignored;
        // Lingering for zero seconds makes the close send a reset instead of an orderly end, so
        // data still being written is discarded.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    });
    WebServer web(daemon.addr);
    ASSERT_NE(web.port, 0);
    // More than any socket buffer takes: the write cannot be done before
    // the reset is seen.
    protocol::client::PlayerStoreDrives drives;
    drives.url = "ws://127.0.0.1:1/sync";
    drives.drives.emplace("drive", std::string(16 * 1024 * 1024, 'd'));
    auto sent = run_within(send_once_to_daemon(web.runtime->state(), protocol::ClientMessage{std::move(drives)}),
                           std::chrono::seconds(10));
    // An empty result means no answer within 10 seconds; the next line asks for a definite "not
    // delivered".
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
}

// A phone screen's WebSocket on the web server; true once the text went out.
bool phone_says(std::uint16_t port, const std::string& text) {
    asio::io_context io;
    boost::beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    boost::system::error_code ec;
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws.handshake("127.0.0.1", "/api/companion/ws?profile=p-phone&game=quiz", ec);
    if (ec) return false;
    ws.text(true);
    ws.write(asio::buffer(text), ec);
    return !ec;
}

TEST(DaemonLinks, SlowConfirmationsHoldNoThreadOfTheServer) {
    PartyModel model;
    // Longer than the server waits for a confirmation, so every join here ends in a 504, and there
    // is time to try the page and the phone before that.
    model.join_delay = std::chrono::milliseconds(3000);
    protocol::CompanionScreen screen;
    screen.game = "quiz";
    screen.entry = "index.html";
    struct Folder {
        std::filesystem::path path = temp_dir();
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } root;
    screen.root = root.path.string();
    // Added before the daemon starts, so the very first welcome already lists the screen.
    model.party.companions.push_back(screen);
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    const auto phone = protocol::PlayerId::parse("6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a").value();
    // Bound by hand: the phone's profile needs a player, but a join would itself be held up by the
    // delay.
    web.runtime->state()->with([&](AppState& s) { s.bindings["p-phone"] = phone; });

    std::atomic<int> answered{0};
    std::vector<std::future<unsigned>> joins;
    for (int i = 0; i < 8; ++i) {
        const std::string id = fmt::format("p-{}", i);
        // The names differ on purpose; joins of one name may take turns and would then not all be
        // waiting at the daemon.
        web.add_profile(id, fmt::format("Slow {}", i));
        joins.push_back(std::async(std::launch::async, [&web, &answered, id] {
            auto reply = web.join(id);
            // Raised as soon as a reply is in, so 0 further down proves that all eight requests
            // were still open at that moment.
            ++answered;
            return reply ? reply->status : 0u;
        }));
    }
    // Every join is waiting at the daemon before the page is asked for.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (model.joins_seen < 8 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(model.joins_seen.load(), 8);

    auto page = testing::http_request(web.port, "GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(answered.load(), 0) << "the page waited for the joins";
    ASSERT_TRUE(phone_says(web.port, R"({"hi":1})"));
    while (model.phone_messages == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(model.phone_messages.load(), 1);
    EXPECT_EQ(answered.load(), 0) << "the phone's message waited for the joins";

    // A player that shows later than the reply wait allows is too late for its request.
    for (auto& join : joins) EXPECT_EQ(join.get(), 504u);
}

TEST(DaemonLinks, ALinkLostHalfWayAnswers502AndTheNextOneWorks) {
    PartyModel model;
    model.drop_on_join = true;
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    // The relay's link survives the setting because only a join triggers the drop.
    ASSERT_TRUE(web.link_up());
    web.add_profile("p-1", "Lost");
    auto reply = web.join("p-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502u);
    EXPECT_TRUE(reply->body.empty());
    // The next exchange opens a link of its own and is served.
    model.drop_on_join = false;
    // The same profile joins again; the dropped attempt added no player to the model, so this one
    // starts from an empty party.
    reply = web.join("p-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u) << reply->body;
}

TEST(DaemonLinks, AJoinWhoseProfileNeverShowsAnswers504AndBindsNothing) {
    PartyModel model;
    // The player itself does appear in the party; only its colour stays unset, so the name alone
    // must not be taken as a finished join.
    model.refuse_profiles = true;
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    web.add_profile("p-0", "Refused");
    auto reply = web.join("p-0");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 504u);
    EXPECT_TRUE(reply->body.empty());
    // A binding left behind would tie the profile to a player whose join was reported as failed.
    EXPECT_FALSE(web.runtime->state()->with([](AppState& s) { return s.bindings.contains("p-0"); }));
}

}  // namespace
}  // namespace velvary::local_web
