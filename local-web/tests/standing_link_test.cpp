// The web server's one standing daemon link under load: many joins at once,
// each answered with its own player; confirmations that take seconds while
// pages and phone screens go on; a link lost half-way through an exchange;
// a refused join that takes its player back.

#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "scripted_daemon.hpp"

#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/standing_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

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
struct PartyModel {
    std::chrono::milliseconds join_delay{0};
    bool refuse_profiles = false;  // a player's profile key never shows
    bool drop_on_join = false;     // the link is dropped when a join comes
    protocol::PartySnapshot party;
    int next_id = 1;
    std::atomic<int> joins_seen{0};
    std::atomic<int> leaves_seen{0};
    std::atomic<int> phone_messages{0};

    ScriptedDaemon::Script script() {
        return [this](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // One writer per connection: the delayed joins and the replies
            // share the socket.
            auto outbox = std::make_shared<std::deque<std::string>>();
            auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
            auto alive = std::make_shared<bool>(true);
            asio::co_spawn(
                executor,
                [](Socket& ws, std::shared_ptr<std::deque<std::string>> outbox, std::shared_ptr<asio::steady_timer> wake,
                   std::shared_ptr<bool> alive) -> asio::awaitable<void> {
                    while (*alive) {
                        while (!outbox->empty()) {
                            std::string text = std::move(outbox->front());
                            outbox->pop_front();
                            ws.text(true);
                            auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
                            (void)n;
                            if (ec) co_return;
                        }
                        (void)co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
                    }
                }(ws, outbox, wake, alive),
                asio::detached);
            auto say = [outbox, wake](const protocol::ServerMessage& message) {
                outbox->push_back(protocol::server_message_to_json(message));
                wake->cancel();
            };
            auto broadcast = [this, say] { say(protocol::server::PartyState{party}); };

            co_await d.read(ws);  // the hello
            say(ScriptedDaemon::welcome(party));
            for (;;) {
                auto text = co_await d.read(ws);
                if (!text) break;
                auto message = protocol::parse_client_message(*text);
                if (!message) continue;
                if (auto* join = std::get_if<protocol::client::JoinParty>(&*message)) {
                    ++joins_seen;
                    if (drop_on_join) {
                        boost::system::error_code ignored;
                        boost::beast::get_lowest_layer(ws).socket().close(ignored);
                        break;
                    }
                    protocol::Player player;
                    player.id = protocol::PlayerId::parse(fmt::format("00000000-0000-4000-8000-{:012}", next_id++)).value();
                    player.name = join->name;
                    player.avatar = join->avatar;
                    auto timer = std::make_shared<asio::steady_timer>(executor, join_delay);
                    timer->async_wait([this, timer, player, broadcast](boost::system::error_code) {
                        party.players.push_back(player);
                        broadcast();
                    });
                } else if (auto* skin = std::get_if<protocol::client::SetPlayerSkinColor>(&*message)) {
                    for (auto& p : party.players) {
                        if (p.id == skin->player_id && !refuse_profiles) p.skin_color = skin->skin_color;
                    }
                    broadcast();
                } else if (auto* leave = std::get_if<protocol::client::LeaveParty>(&*message)) {
                    ++leaves_seen;
                    std::erase_if(party.players, [&](const auto& p) { return p.id == leave->player_id; });
                    broadcast();
                } else if (std::holds_alternative<protocol::client::CompanionMessage>(*message)) {
                    ++phone_messages;
                }
            }
            *alive = false;
            wake->cancel();
        };
    }
};

std::filesystem::path temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velvary-standing-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

struct WebServer {
    std::filesystem::path dir = temp_dir();
    std::unique_ptr<WebServerRuntime> runtime;
    std::uint16_t port = 0;

    explicit WebServer(const std::string& daemon_addr) {
        WebServerOptions options;
        options.daemon_addr = daemon_addr;
        options.settings.offline = true;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        options.settings.port = 0;
        options.settings.player_memory = dir / "players.json";
        runtime = WebServerRuntime::start(std::move(options));
        port = runtime->port().value_or(0);
    }
    ~WebServer() {
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void add_profile(const std::string& id, const std::string& name) {
        runtime->state()->with([&](AppState& s) {
            Profile profile;
            profile.id = id;
            profile.username = name;
            s.profiles[id] = profile;
        });
    }
    // Waits, within a deadline, for the standing link's first snapshot.
    bool link_up() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (runtime->standing_link() && runtime->standing_link()->party()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::optional<testing::HttpReply> join(const std::string& id) {
        return testing::http_request(port, "POST", "/api/profiles/" + id + "/join", R"({"link_revision":0})",
                                     "application/json");
    }
};

std::string member(const std::string& body, const std::string& key) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return {};
    const json::Value* found = value->find(key);
    return found && found->is_string() ? found->as_string() : std::string();
}

TEST(StandingLink, JoinsAtOnceEachGetTheirOwnPlayer) {
    testing::DaemonProcess daemon;
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    std::set<std::string> all_players;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> ids;
        for (int i = 0; i < 8; ++i) {
            ids.push_back(fmt::format("p-{}-{}", round, i));
            web.add_profile(ids.back(), fmt::format("Ann {} {}", round, i));
        }
        std::vector<std::future<std::optional<testing::HttpReply>>> joins;
        for (const auto& id : ids) joins.push_back(std::async(std::launch::async, [&web, id] { return web.join(id); }));
        for (int i = 0; i < 8; ++i) {
            auto reply = joins[i].get();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200u) << reply->body;
            EXPECT_EQ(member(reply->body, "status"), "joined");
            EXPECT_EQ(member(reply->body, "player"), fmt::format("Ann {} {}", round, i));
            const std::string player = member(reply->body, "player_id");
            EXPECT_TRUE(all_players.insert(player).second) << "one player answered twice: " << player;
            // The binding is the player the daemon shows under that name.
            auto shown = web.runtime->standing_link()->party();
            ASSERT_TRUE(shown);
            bool named = false;
            for (const auto& p : shown->party->players) {
                if (p.id.to_string() == player) named = p.name == fmt::format("Ann {} {}", round, i);
            }
            EXPECT_TRUE(named) << player;
        }
    }
    // One link carried all of it.
    EXPECT_EQ(all_players.size(), 24u);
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

TEST(StandingLink, SlowConfirmationsHoldNoThreadOfTheServer) {
    PartyModel model;
    model.join_delay = std::chrono::milliseconds(3000);
    protocol::CompanionScreen screen;
    screen.game = "quiz";
    screen.entry = "index.html";
    screen.root = temp_dir().string();
    model.party.companions.push_back(screen);
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    const auto phone = protocol::PlayerId::parse("6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a").value();
    web.runtime->state()->with([&](AppState& s) { s.bindings["p-phone"] = phone; });

    std::atomic<int> answered{0};
    std::vector<std::future<unsigned>> joins;
    for (int i = 0; i < 8; ++i) {
        const std::string id = fmt::format("p-{}", i);
        web.add_profile(id, fmt::format("Slow {}", i));
        joins.push_back(std::async(std::launch::async, [&web, &answered, id] {
            auto reply = web.join(id);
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
    // ... and its player, once it shows, is taken out again.
    const auto later = Clock::now() + std::chrono::seconds(10);
    while (model.leaves_seen < 8 && Clock::now() < later) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(model.leaves_seen.load(), 8);
}

TEST(StandingLink, ALinkLostHalfWayAnswers502AndComesBack) {
    PartyModel model;
    model.drop_on_join = true;
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    web.add_profile("p-1", "Lost");
    auto reply = web.join("p-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502u);
    EXPECT_TRUE(reply->body.empty());
    // A second later the link is there again.
    EXPECT_TRUE(web.link_up());
}

TEST(StandingLink, ARefusedJoinTakesItsPlayerBack) {
    PartyModel model;
    model.refuse_profiles = true;
    ScriptedDaemon daemon(model.script());
    WebServer web(daemon.addr);
    ASSERT_TRUE(web.link_up());
    for (int i = 0; i < 2; ++i) {
        const std::string id = fmt::format("p-{}", i);
        web.add_profile(id, fmt::format("Refused {}", i));
        auto reply = web.join(id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 504u);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (model.leaves_seen < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(model.leaves_seen.load(), 2);
    // The party the web server keeps shows them gone.
    auto players = [&] {
        auto shown = web.runtime->standing_link()->party();
        return shown ? shown->party->players.size() : std::size_t{99};
    };
    while (players() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(players(), 0u);
}

}  // namespace
}  // namespace velvary::local_web
