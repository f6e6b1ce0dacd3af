// The phone-screen relay's standing link to the daemon: a link that fails
// (a broken connection, a daemon that cannot be reached) is logged at debug
// with its error, the daemon's clean close is not logged at all, and either
// way the relay opens the next link; the open phone screens are announced
// again on the next link.

#include "velvary/local_web/server/companion.hpp"
#include "scripted_daemon.hpp"
#include "eventually.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <mutex>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using testing::ScriptedDaemon;

struct Logged {
    spdlog::level::level_enum level;
    std::string message;
    std::vector<LogField> fields;
};

// The relay on a runtime of its own, with every line it logs.
struct RunningRelay {
    // First in, last out: the relay's queues live on it.
    asio::io_context io;
    std::shared_ptr<CompanionHub> hub = std::make_shared<CompanionHub>();
    std::mutex lock;
    std::vector<Logged> lines;
    std::thread runner;

    explicit RunningRelay(const std::string& daemon_addr) {
        WebLogger log = [this](spdlog::level::level_enum level, std::string_view, std::string_view message,
                               const std::vector<LogField>& fields) {
            std::lock_guard guard(lock);
            lines.push_back(Logged{level, std::string(message), fields});
        };
        AppState initial = app_state_new(daemon_addr, "http://127.0.0.1:7913");
        initial.companion = hub;
        auto state = std::make_shared<SharedAppState>(std::move(initial));
        asio::co_spawn(io, phone_screen_relay_task(state, hub, log), asio::detached);
        runner = std::thread([this] { io.run(); });
    }
    ~RunningRelay() {
        io.stop();
        runner.join();
    }
    std::vector<Logged> logged() {
        std::lock_guard guard(lock);
        return lines;
    }
};

using testing::eventually;

TEST(PhoneScreenRelay, OnlyAFailedLinkIsLoggedAndEveryEndIsRetried) {
    std::atomic<int> links{0};
    ScriptedDaemon daemon([&](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        co_await d.send(ws, ScriptedDaemon::welcome());
        const int link = links++;
        if (link == 0) {
            // The daemon's clean close.
            auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                                asio::as_tuple(asio::use_awaitable));
            (void)ec;
            co_return;
        }
        if (link == 1) {
            // A broken connection: a reset, no close frame.
            auto& socket = boost::beast::get_lowest_layer(ws).socket();
            boost::system::error_code ec;
            socket.set_option(asio::socket_base::linger(true, 0), ec);
            socket.close(ec);
            co_return;
        }
        co_await d.drain(ws);
    });
    RunningRelay relay(daemon.addr);

    // The third link is up and has its party: both ends before it were retried.
    ASSERT_TRUE(eventually([&] { return links.load() >= 3 && relay.hub->current_party_snapshot().has_value(); }))
        << "no third link";
    const auto lines = relay.logged();
    ASSERT_EQ(lines.size(), 1u) << "one line, for the broken link alone";
    EXPECT_EQ(lines[0].level, spdlog::level::debug);
    EXPECT_EQ(lines[0].message, "phone screen relay disconnected");
    ASSERT_EQ(lines[0].fields.size(), 1u);
    EXPECT_EQ(lines[0].fields[0].key, "error");
    EXPECT_FALSE(lines[0].fields[0].value.empty());
}

TEST(PhoneScreenRelay, ADaemonThatCannotBeReachedIsLoggedAtDebug) {
    // A port that was free a moment ago: nobody listens there.
    std::string addr;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        addr = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    RunningRelay relay(addr);
    ASSERT_TRUE(eventually([&] { return !relay.logged().empty(); })) << "nothing logged";
    for (const auto& line : relay.logged()) {
        EXPECT_EQ(line.level, spdlog::level::debug);
        EXPECT_EQ(line.message, "phone screen relay disconnected");
        ASSERT_EQ(line.fields.size(), 1u);
        EXPECT_EQ(line.fields[0].key, "error");
    }
}


// A phone screen's queue that only records whether it was closed.
struct ClosingQueue final : PhoneQueue {
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    void send(std::string) override {}
    ~ClosingQueue() override { *closed = true; }
};

std::shared_ptr<std::atomic<bool>> open_screen(CompanionHub& hub, const std::string& game,
                                               const protocol::PlayerId& player) {
    auto queue = std::make_unique<ClosingQueue>();
    auto closed = queue->closed;
    hub.open_companion_channel(game, player, std::move(queue));
    return closed;
}

protocol::PartySnapshot declaring(const std::vector<std::string>& games) {
    protocol::PartySnapshot party;
    for (const auto& game : games) {
        protocol::CompanionScreen screen;
        screen.game = game;
        screen.entry = "index.html";
        screen.root = "/x/" + game;
        party.companions.push_back(screen);
    }
    return party;
}

std::string presence(const std::string& game, const protocol::PlayerId& player, bool connected) {
    return protocol::client_message_to_json(protocol::client::CompanionPresence{game, player, connected});
}

TEST(PhoneScreenRelay, SnapshotsCloseUndeclaredScreensAndAnnounceNewOnes) {
    const auto ann = *json::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    const auto bob = *json::Uuid::parse("00000000-0000-4000-8000-00000000000b");
    const std::string quiz_ann = presence("quiz", ann, true);
    const std::string race_bob = presence("race", bob, true);
    // Built out here: g++ 12 takes no braced lists of texts inside a
    // coroutine and destroys the temporaries of an awaited expression twice.
    const protocol::ServerMessage welcome{ScriptedDaemon::welcome(declaring({"quiz"}))};
    const protocol::ServerMessage quiz_and_race{protocol::server::PartyState{declaring({"quiz", "race"})}};
    const protocol::ServerMessage race_only{protocol::server::PartyState{declaring({"race"})}};

    // What the relay sent on each link, after its hello.
    std::mutex lock;
    std::vector<std::vector<std::string>> sent;
    auto on_link = [&](std::size_t link) {
        std::lock_guard guard(lock);
        return link < sent.size() ? sent[link] : std::vector<std::string>{};
    };
    ScriptedDaemon daemon([&](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        std::size_t link = 0;
        {
            std::lock_guard guard(lock);
            link = sent.size();
            sent.emplace_back();
        }
        co_await d.send(ws, welcome);
        int race_seen = 0;
        while (auto text = co_await d.read(ws)) {
            {
                std::lock_guard guard(lock);
                sent[link].push_back(*text);
            }
            if (link == 0 && *text == quiz_ann) {
                // The first link ends once the phone is announced on it.
                auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                                    asio::as_tuple(asio::use_awaitable));
                (void)ec;
                co_return;
            }
            if (link == 1 && *text == race_bob) {
                // race's phone screen is declared, then quiz's is withdrawn.
                ++race_seen;
                if (race_seen == 1) co_await d.send(ws, quiz_and_race);
                if (race_seen == 2) co_await d.send(ws, race_only);
            }
        }
    });
    RunningRelay relay(daemon.addr);
    ASSERT_TRUE(eventually([&] { return relay.hub->current_party_snapshot().has_value(); })) << "no first link";

    auto quiz_closed = open_screen(*relay.hub, "quiz", ann);
    ASSERT_TRUE(eventually([&] { return on_link(0) == std::vector<std::string>{quiz_ann}; }));
    // The daemon closed that link; the next one's first snapshot declares
    // quiz, and the phone open all along is announced there again.
    ASSERT_TRUE(eventually([&] { return !on_link(1).empty(); })) << "the phone was not announced again";
    EXPECT_EQ(on_link(1), std::vector<std::string>{quiz_ann});

    // race is not declared yet: its phone is announced as it opens, and once
    // more when a snapshot declares race; quiz's, declared before, is not.
    auto race_closed = open_screen(*relay.hub, "race", bob);
    ASSERT_TRUE(eventually([&] { return quiz_closed->load(); })) << "quiz's phone screen stayed";
    EXPECT_FALSE(race_closed->load());
    // Sent after everything the snapshots queued: a phone the snapshot
    // closed is not announced as gone.
    relay.hub->send_to_daemon(*phone_frame_message("1", "race", bob));
    const std::string marker = protocol::client_message_to_json(*phone_frame_message("1", "race", bob));
    ASSERT_TRUE(eventually([&] { return on_link(1).size() >= 4; }));
    EXPECT_EQ(on_link(1), (std::vector<std::string>{quiz_ann, race_bob, race_bob, marker}));
}

}  // namespace
}  // namespace velvary::local_web
