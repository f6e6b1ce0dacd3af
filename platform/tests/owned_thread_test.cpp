#include "velvary/platform/owned_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <unistd.h>

#include "velvary/platform/fd_wait.hpp"

namespace velvary::platform {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThread, AStopEndsEveryWaitAtOnceAndJoins) {
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};
    auto started = OwnedThread::start("test-owned", [&](std::stop_token stop, Wakeup& wakeup) {
        // A wait far longer than the test: only the stop can end it.
        while (!stop.stop_requested()) {
            ++rounds;
            (void)wakeup.wait_for(stop, 1h);
        }
        ended = true;
    });
    ASSERT_TRUE(started) << started.error();
    OwnedThread thread = std::move(*started);
    EXPECT_TRUE(thread.running());
    // A wake-up ends one wait; the thread goes round again.
    thread.wake();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rounds.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(rounds.load(), 2);

    const auto asked = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_TRUE(ended.load()) << "joined before stop() returned";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_FALSE(thread.running());
}

TEST(OwnedThread, ReplacingOrDroppingOneStopsIt) {
    std::atomic<int> ended{0};
    auto body = [&](std::stop_token stop, Wakeup& wakeup) {
        (void)wakeup.wait(stop);
        ++ended;
    };
    {
        auto first = OwnedThread::start("test-first", body);
        ASSERT_TRUE(first);
        OwnedThread held = std::move(*first);
        auto second = OwnedThread::start("test-second", body);
        ASSERT_TRUE(second);
        held = std::move(*second);
        EXPECT_EQ(ended.load(), 1) << "the replaced thread ended first";
    }
    EXPECT_EQ(ended.load(), 2) << "the dropped thread ended with its owner";
}

TEST(Wakeup, ANoticeGivenBeforeTheWaitIsKept) {
    Wakeup wakeup;
    std::stop_source source;
    wakeup.notify();
    EXPECT_TRUE(wakeup.wait_for(source.get_token(), 1h));
    EXPECT_FALSE(wakeup.wait_for(source.get_token(), 10ms)) << "used up";
    source.request_stop();
    EXPECT_FALSE(wakeup.wait(source.get_token()));
}

TEST(OwnedThreads, StopAllCancelsFirstThenJoinsAndStartsNoMore) {
    // Declared first: the group's end runs the stop action and joins the threads using them.
    std::atomic<bool> cancelled{false};
    std::atomic<int> ended{0};
    OwnedThreads threads;
    threads.on_stop([&] { cancelled = true; });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(threads.start("test-group", [&](std::stop_token stop, Wakeup& wakeup) {
            // Stands for a call no stop reaches: it ends once cancelled.
            while (!cancelled.load()) (void)wakeup.wait_for(stop, 1ms);
            ++ended;
        }));
    }
    // Threads that have ended are let go as the next one starts.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(threads.start("test-short", [](std::stop_token, Wakeup&) {}));
    EXPECT_TRUE(threads.sleep_until(std::chrono::steady_clock::now())) << "not stopping yet";
    threads.stop_all();
    EXPECT_TRUE(cancelled.load());
    EXPECT_EQ(ended.load(), 3);
    EXPECT_TRUE(threads.stopping());
    EXPECT_FALSE(threads.sleep_until(std::chrono::steady_clock::now() + 1h)) << "returns at once once stopping";
    auto refused = threads.start("test-late", [](std::stop_token, Wakeup&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the threads are stopping");
    // An action given after the stop runs at once.
    bool late = false;
    threads.on_stop([&] { late = true; });
    EXPECT_TRUE(late);
}

TEST(FdWait, ReadableStoppedOrTimedOut) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::stop_source source;
    EXPECT_EQ(wait_readable(fds[0], source.get_token(), 20ms), FdWait::timed_out);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(wait_readable(fds[0], source.get_token()), FdWait::readable);
    char byte = 0;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);

    // A stop from another thread ends a wait without a deadline.
    auto stopper = OwnedThread::start("test-stopper", [&](std::stop_token, Wakeup&) { source.request_stop(); });
    ASSERT_TRUE(stopper);
    EXPECT_EQ(wait_readable(fds[0], source.get_token()), FdWait::stopped);
    stopper->join();
    EXPECT_EQ(wait_readable(-1, source.get_token(), 1h), FdWait::stopped) << "already stopped";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace velvary::platform
