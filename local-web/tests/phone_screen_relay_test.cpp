// The phone-screen relay's standing link to the daemon: every end of it is
// logged, the daemon's polite close as much as a broken link, and the relay
// opens the next one.

#include "velvary/local_web/server/companion.hpp"
#include "scripted_daemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using testing::ScriptedDaemon;

TEST(PhoneScreenRelay, EveryEndOfItsLinkIsLogged) {
    // First in, last out: the relay's queues live on it.
    asio::io_context io;
    std::atomic<int> links{0};
    ScriptedDaemon daemon([&](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        co_await d.send(ws, ScriptedDaemon::welcome());
        // The first link ends with the daemon's close frame, the second stays.
        if (links++ == 0) {
            auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                                asio::as_tuple(asio::use_awaitable));
            (void)ec;
            co_return;
        }
        co_await d.drain(ws);
    });

    std::mutex lock;
    std::vector<std::string> lines;
    WebLogger log = [&](spdlog::level::level_enum level, std::string_view, std::string_view message,
                        const std::vector<LogField>& fields) {
        std::string line = std::string(spdlog::level::to_string_view(level).data()) + " " + std::string(message);
        for (const auto& f : fields) line += " " + f.key + "=" + f.value;
        std::lock_guard guard(lock);
        lines.push_back(line);
    };
    auto hub = std::make_shared<CompanionHub>();
    AppState initial = app_state_new(daemon.addr, "http://127.0.0.1:7913");
    initial.companion = hub;
    auto state = std::make_shared<SharedAppState>(std::move(initial));
    asio::co_spawn(io, phone_screen_relay_task(state, hub, log), asio::detached);
    std::thread runner([&] { io.run(); });

    // The relay came back after the close: the party is known again.
    bool again = false;
    for (int i = 0; i < 2000 && !again; ++i) {
        again = links.load() >= 2 && hub->current_party_snapshot().has_value();
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    io.stop();
    runner.join();
    ASSERT_TRUE(again) << "no second link";
    std::lock_guard guard(lock);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info phone screen relay disconnected"), 1) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace velvary::local_web
