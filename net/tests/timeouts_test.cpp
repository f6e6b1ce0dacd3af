/*
 * Checks the timeout arithmetic on hand-made inputs, with no clock read and no sleeping. The first
 * test takes a peer's address to the loopback check and then to the choice of timeouts, which must
 * agree with each other. The second takes timeouts and marks to a deadline, then feeds that same
 * deadline back as the current time to see which timeout has expired.
 */
#include "velvary/net/timeouts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velvary::net {
namespace {

using namespace std::chrono_literals;
using Time = TimeoutClock::time_point;

TEST(Timeouts, LoopbackPeersGetNone) {
    struct Case {
        std::string address;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},     {"127.3.2.1", true},       {"::1", true},
        {"::ffff:127.0.0.1", true}, {"192.168.1.20", false}, {"10.0.0.1", false},
        {"fe80::1", false},      {"::ffff:192.168.1.2", false}, {"0.0.0.0", false},
    };
    const Timeouts lan{5s, 10s, 15s};
    for (const auto& c : cases) {
        auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(is_loopback(address), c.loopback) << c.address;
        EXPECT_EQ(timeouts_for_peer(address, lan).any(), !c.loopback) << c.address;
    }
}

TEST(Timeouts, DeadlinesRunFromTheMarksOfSwitchedOnTimeouts) {
    const Time t0{};
    struct Case {
        std::string name;
        Timeouts timeouts;
        TimeoutMarks marks;
        std::optional<Time> deadline;
        // At the deadline and just before it.
        std::optional<TimeoutKind> expired;
    };
    // Marks are listed as idle, read, write. In "write first", idle would end at t0 + 5s and write
    // at t0 + 1s + 1s = t0 + 2s, so the earlier one wins.
    const std::vector<Case> cases = {
        {"nothing switched on", {}, {t0, t0, t0}, std::nullopt, std::nullopt},
        {"idle without a mark", {.idle = 5s}, {std::nullopt, t0, std::nullopt}, std::nullopt, std::nullopt},
        {"idle", {.idle = 5s}, {t0, std::nullopt, std::nullopt}, t0 + 5s, TimeoutKind::idle},
        {"read during a message", {.idle = 5s, .read = 2s}, {std::nullopt, t0 + 1s, std::nullopt}, t0 + 3s,
         TimeoutKind::read},
        {"write first", {.idle = 5s, .write = 1s}, {t0, std::nullopt, t0 + 1s}, t0 + 2s, TimeoutKind::write},
        {"idle before a later write", {.idle = 5s, .write = 10s}, {t0, std::nullopt, t0}, t0 + 5s, TimeoutKind::idle},
        {"a tie reports the write", {.idle = 2s, .write = 2s}, {t0, std::nullopt, t0}, t0 + 2s, TimeoutKind::write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_deadline(c.timeouts, c.marks), c.deadline);
        if (c.deadline) {
            EXPECT_EQ(expired_timeout(c.timeouts, c.marks, *c.deadline), c.expired);
            // Expiry includes the deadline itself, so one nanosecond earlier nothing may be
            // reported.
            EXPECT_EQ(expired_timeout(c.timeouts, c.marks, *c.deadline - 1ns), std::nullopt);
        } else {
            EXPECT_EQ(expired_timeout(c.timeouts, c.marks, t0 + 1000h), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace velvary::net
