// The cloud bridge's wake signal raced with `||`, as the bridge and its
// pairing step race it: the race keeps the side whose completion runs
// first, so the wait can end in the same moment as the other side and still
// lose. Whichever side wins, the notification is there for whoever acts on
// it afterwards.

#include "velvary/local_web/server/cloud_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WakeSignal, ANotificationOutlivesTheRaceItsWaitWasIn) {
    enum class Other { ends_first, ends_first_notifying, waits };
    struct Case {
        const char* name;
        bool held = false;  // notified before the race
        Other other;
        std::size_t winner;  // 0: the other side, 1: the wait
    };
    const Case cases[] = {
        // The wait ends at once, but its completion queues behind the other
        // side's, which is already on its way.
        {"held, the other side's end queued first", true, Other::ends_first, 0},
        // The notify wakes the wait, then the other side ends before it resumes.
        {"given as the other side ends", false, Other::ends_first_notifying, 0},
        {"held, the other side still waiting", true, Other::waits, 1},
    };
    for (const Case& c : cases) {
        WakeSignal wake;
        if (c.held) wake.notify();
        asio::io_context io;
        auto other = [&]() -> asio::awaitable<void> {
            if (c.other == Other::waits) {
                asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            co_await asio::post(asio::use_awaitable);
            if (c.other == Other::ends_first_notifying) wake.notify();
        };
        std::optional<std::size_t> winner;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                using namespace asio::experimental::awaitable_operators;
                winner = (co_await (other() || wake.wait())).index();
            },
            asio::detached);
        io.run_for(20s);
        ASSERT_EQ(winner, c.winner) << c.name;
        EXPECT_TRUE(wake.take()) << c.name;
        EXPECT_FALSE(wake.take()) << c.name;
    }
}

}  // namespace
}  // namespace velvary::local_web
