// The drives and playtests of a poll reply handed to the daemon: only when
// they changed, the playtests again after 300 seconds, and again in the
// next cycle when the daemon could not be reached.

#include "velvary/local_web/server/cloud_delivery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Delivery {
    AppStateHandle state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:9", "http://127.0.0.1:7913"));
    CloudSession session{"https://cloud.test", CloudHttp()};
    DeliveryState delivery;
    protocol::PartySnapshot party;
    std::vector<CloudSeat> seats;
    std::optional<std::string> agent;
    Updates reply;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(2);
    bool reachable = true;
    std::vector<std::string> sent;

    void cycle() {
        DeliveryCalls calls;
        calls.now = [this] { return now; };
        calls.send = [this](AppStateHandle, protocol::ClientMessage message) -> asio::awaitable<bool> {
            // A message that fails to arrive is not recorded, so sent holds only what a reachable
            // daemon would have got.
            if (reachable) sent.push_back(protocol::client_message_to_json(message));
            co_return reachable;
        };
        const CloudCycle view{party, seats, agent, reply};
        asio::io_context io;
        auto done = asio::co_spawn(io, deliver_drives_and_playtests(session, state, delivery, view, calls), asio::use_future);
        io.run();
        // The run above ends once the coroutine has finished, so this does not wait; it rethrows
        // whatever the coroutine threw, which fails the test.
        done.get();
    }
};

Playtest playtest(std::string id, std::string version) {
    // The id is pasted into the JSON as it is, so it must hold no quote or backslash; the parse
    // result is dereferenced unchecked.
    return Playtest{*json::parse(R"({"title":"T","id":")" + id + R"("})"), {{"windows", std::move(version)}}};
}

TEST(CloudDelivery, DrivesGoOnceForEachChange) {
    Delivery d;
    d.reply.zorbin = ZorbinDrives{"/hub", {{"main", "d1"}}};
    d.cycle();
    d.cycle();
    ASSERT_EQ(d.sent.size(), 1u);
    // The address joins the session's origin and the path, with https turned into wss.
    EXPECT_EQ(d.sent[0], R"({"type":"player_store_drives","url":"wss://cloud.test/hub","drives":{"main":"d1"}})");
    // A new path alone sends nothing; no zorbin keeps what was sent.
    d.reply.zorbin = ZorbinDrives{"/other", {{"main", "d1"}}};
    d.cycle();
    d.reply.zorbin.reset();
    d.cycle();
    EXPECT_EQ(d.sent.size(), 1u);
    d.reply.zorbin = ZorbinDrives{"/hub", {{"main", "d2"}}};
    d.cycle();
    // Back to d1, which went out in the first cycle. It counts as a change because the comparison
    // is with the last drives sent, d2, so the total is 1 + 2 = 3.
    d.reply.zorbin = ZorbinDrives{"/hub", {{"main", "d1"}}};
    d.cycle();
    EXPECT_EQ(d.sent.size(), 3u);
}

TEST(CloudDelivery, PlaytestsAgainWhenChangedOrAfter300Seconds) {
    Delivery d;
    d.cycle();  // an empty list sends nothing
    EXPECT_TRUE(d.sent.empty());
    d.reply.playtests = {playtest("a", "1"), playtest("b", "1")};
    d.cycle();
    ASSERT_EQ(d.sent.size(), 1u);
    EXPECT_EQ(d.sent[0],
              R"({"type":"playtests","playtests":[{"entry":{"id":"a","title":"T"},"versions":{"windows":"1"}},{"entry":{"id":"b","title":"T"},"versions":{"windows":"1"}}]})");
    // Exactly 300 seconds is not yet enough; the millisecond added below is what makes the same
    // list go again.
    d.now += std::chrono::seconds(300);
    d.cycle();
    EXPECT_EQ(d.sent.size(), 1u);
    d.now += std::chrono::milliseconds(1);
    d.cycle();
    EXPECT_EQ(d.sent.size(), 2u);
    d.reply.playtests = {playtest("b", "1"), playtest("a", "1")};  // another order
    d.cycle();
    // Only the version differs here, and the clock has stood still since the second message, so
    // the third and fourth are due to the changes alone.
    d.reply.playtests[0] = playtest("b", "2");
    d.cycle();
    EXPECT_EQ(d.sent.size(), 4u);
}

TEST(CloudDelivery, AnEntryWithItsKeysInAnotherOrderIsNoChange) {
    Delivery d;
    // Each offer replaces the whole list with one entry and runs one cycle, so the size of sent
    // tells whether that text counted as a change.
    const auto offer = [&](std::string_view entry) {
        d.reply.playtests = {Playtest{*json::parse(entry), {{"linux", "1"}}}};
        d.cycle();
    };
    offer(R"({"title":"T","id":"a","art":{"z":1,"y":[{"b":1,"a":2}]}})");
    ASSERT_EQ(d.sent.size(), 1u);
    EXPECT_EQ(d.sent[0],
              R"({"type":"playtests","playtests":[{"entry":{"art":{"y":[{"a":2,"b":1}],"z":1},"id":"a","title":"T"},"versions":{"linux":"1"}}]})");
    // Reordered at every depth, and a repeated key whose later value is the one sent.
    offer(R"({"art":{"y":[{"a":2,"b":1}],"z":1},"id":"a","title":"T"})");
    // The first title, Old, is overridden by the later T, so the entry equals the one sent. In the
    // next offer the later title is New, and that is a change.
    offer(R"({"id":"a","title":"Old","art":{"y":[{"a":2,"b":1}],"z":1},"title":"T"})");
    EXPECT_EQ(d.sent.size(), 1u);
    offer(R"({"id":"a","title":"T","art":{"y":[{"a":2,"b":1}],"z":1},"title":"New"})");
    ASSERT_EQ(d.sent.size(), 2u);
    EXPECT_NE(d.sent[1].find(R"("title":"New")"), std::string::npos) << d.sent[1];
}

TEST(CloudDelivery, AnUnreachableDaemonGetsThemInTheNextCycle) {
    Delivery d;
    d.reply.zorbin = ZorbinDrives{"/hub", {{"main", "d1"}}};
    d.reply.playtests = {playtest("a", "1")};
    d.reachable = false;
    d.cycle();
    d.cycle();
    EXPECT_TRUE(d.sent.empty());
    d.reachable = true;
    // Neither failed cycle marked anything as delivered, so this one sends the drives and the
    // playtests; the cycle after it adds nothing, which leaves two.
    d.cycle();
    d.cycle();
    EXPECT_EQ(d.sent.size(), 2u);
}

}  // namespace
}  // namespace velvary::local_web
