// The phone-screen relay's standing link to the daemon: a link that fails
// (a broken connection, a daemon that cannot be reached) is logged at debug
// with its error, the daemon's clean close is not logged at all, and either
// way the relay opens the next link.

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

}  // namespace
}  // namespace velvary::local_web
