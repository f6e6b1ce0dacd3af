/*
 * Checks that a rumble queue hands requests over in order, caps what `queue_rumble` passes on,
 * refuses requests once closed and loses none with several senders. Requests enter through
 * `queue_rumble` or `send` and gather until `drain` empties the queue.
 */
#include "velvary/daemon/devices/rumble_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velvary::daemon {
namespace {

using platform::RumbleRequest;

TEST(RumbleQueue, QueuesCappedRequestsInOrder) {
    std::shared_ptr<RumbleQueue> none;
    queue_rumble(none, "ordinal:0", 1, 2, 100);  // no queue yet: dropped

    auto first = std::make_shared<RumbleQueue>();
    queue_rumble(first, "ordinal:0", 1, 2, 12000);
    queue_rumble(first, "ordinal:1", 3, 4, 0);
    // The last argument of `queue_rumble` comes back as the second field: 12000 is cut to 5000,
    // while 0 passes unchanged.
    EXPECT_EQ(first->drain(), (std::vector<RumbleRequest>{{"ordinal:0", 5000, 1, 2}, {"ordinal:1", 0, 3, 4}}));
    EXPECT_TRUE(first->drain().empty());

    // The receiver gone: requests vanish without harm.
    first->close();
    queue_rumble(first, "ordinal:2", 5, 6, 50);
    EXPECT_FALSE(first->send(RumbleRequest{"ordinal:2", 50, 5, 6}));
    EXPECT_TRUE(first->drain().empty());
}

TEST(RumbleQueue, SendersOnManyThreadsLoseNothing) {
    RumbleQueue queue;
    std::vector<std::thread> senders;
    for (std::uint16_t t = 0; t < 4; ++t) {
        senders.emplace_back([&queue, t] {
            for (std::uint16_t i = 0; i < 250; ++i) {
                ASSERT_TRUE(queue.send(RumbleRequest{"ordinal:0", i, i, t}));
            }
        });
    }
    std::vector<RumbleRequest> got;
    // Draining runs alongside the senders and ends only at 4 × 250 requests, so a lost one would
    // hang here.
    while (got.size() < 1000) {
        auto batch = queue.drain();
        got.insert(got.end(), batch.begin(), batch.end());
        std::this_thread::yield();
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_EQ(got.size(), 1000u);
    // Each sender's requests stay in its order.
    std::array<int, 4> next{};
    for (const auto& r : got) {
        // `strong` carries the sender's number and `weak` its running index.
        EXPECT_EQ(r.weak, next[r.strong]);
        next[r.strong] = r.weak + 1;
    }
}

}  // namespace
}  // namespace velvary::daemon
