// Connections on their way to a welcome hold the messages of the admitted
// ones: until they are settled, or until the hold runs out.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "velvary/daemon/connections/arrivals.hpp"

namespace velvary::daemon {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> wait_then_mark(Arrivals* arrivals, bool* done) {
    co_await arrivals->wait_for_arrivals();
    *done = true;
}

// Starts a waiter; the flag turns true once its wait is over.
void start_waiter(asio::io_context& io, Arrivals& arrivals, bool& done) {
    asio::co_spawn(io, wait_then_mark(&arrivals, &done), asio::detached);
}

// Runs the handlers that are due until the flag is set or 5 s have passed.
void run_until(asio::io_context& io, const bool& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(20));
}

TEST(Arrivals, HoldWaitersUntilSettledOrTheirHoldRunsOut) {
    asio::io_context io;
    // Keeps the runtime from stopping whenever it runs out of handlers.
    auto work = asio::make_work_guard(io);
    Arrivals& arrivals = Arrivals::of(io.get_executor());

    // Every flag outlives the waiters that set it, whatever fails.
    bool free_run = false;
    bool held = false;
    bool released = false;
    bool after = false;
    start_waiter(io, arrivals, free_run);
    io.poll();
    EXPECT_TRUE(free_run) << "nobody arriving: no wait";

    // Two arrivals: the waiter goes on once both are settled.
    {
        Arrivals::Mark first(&arrivals);
        Arrivals::Mark second(&arrivals);
        start_waiter(io, arrivals, held);
        io.poll();
        EXPECT_FALSE(held);
        first.settle();
        first.settle();  // a second settle counts nothing
        io.poll();
        EXPECT_FALSE(held) << "one still arriving";
        second.settle();
        run_until(io, held);
        EXPECT_TRUE(held);
        EXPECT_EQ(arrivals.arriving(), 0u);
    }

    // One that never settles holds nobody past its hold, and once it ran out
    // the next messages do not wait at all.
    Arrivals::Mark silent(&arrivals);
    const auto started = std::chrono::steady_clock::now();
    start_waiter(io, arrivals, released);
    io.poll();
    EXPECT_FALSE(released);
    run_until(io, released);
    EXPECT_TRUE(released);
    EXPECT_GE(std::chrono::steady_clock::now() - started, Arrivals::max_hold);
    start_waiter(io, arrivals, after);
    io.poll();
    EXPECT_TRUE(after);

    // A mark going out of scope settles it.
    { Arrivals::Mark brief(&arrivals); }
    EXPECT_EQ(arrivals.arriving(), 1u) << "only the silent one";
}

TEST(Arrivals, ANewerArrivalKeepsAHeldWaiterWaiting) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    Arrivals& arrivals = Arrivals::of(io.get_executor());
    bool held = false;
    std::optional<Arrivals::Mark> first(&arrivals);
    start_waiter(io, arrivals, held);
    io.poll();
    ASSERT_FALSE(held);
    // A connection arriving while the first is on its way lets nobody through.
    std::optional<Arrivals::Mark> second(&arrivals);
    io.poll();
    EXPECT_FALSE(held);
    first.reset();
    io.poll();
    EXPECT_FALSE(held) << "the second still arriving";
    second.reset();
    run_until(io, held);
    EXPECT_TRUE(held);
}

TEST(Arrivals, ArrivalsThatNeverStopHoldAWaiterOnlyForItsHold) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    Arrivals& arrivals = Arrivals::of(io.get_executor());
    bool released = false;
    std::vector<std::unique_ptr<Arrivals::Mark>> marks;
    marks.push_back(std::make_unique<Arrivals::Mark>(&arrivals));
    start_waiter(io, arrivals, released);
    // A new connection every 20 ms, none of them welcomed, until the waiter goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto next = std::chrono::steady_clock::now();
    while (!released && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() >= next) {
            marks.push_back(std::make_unique<Arrivals::Mark>(&arrivals));
            next += std::chrono::milliseconds(20);
        }
        io.run_one_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace velvary::daemon
