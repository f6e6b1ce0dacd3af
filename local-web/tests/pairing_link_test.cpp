// Pairing links for seats: which seat a query names, the ticket request to
// the fake cloud, and the per-player cache that holds for 240 seconds while
// the seat and its link revision stay the same.

#include "velvary/local_web/server/pairing_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_cloud.hpp"
#include "http_runtime.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/web_routes.hpp"

namespace velvary::local_web {
namespace {

using testing::FakeCloud;
using testing::json_reply;
using Clock = std::chrono::steady_clock;

const std::string ann = "00000000-0000-4000-8000-00000000000a";
const std::string bob = "00000000-0000-4000-8000-00000000000b";
const std::string cat = "00000000-0000-4000-8000-00000000000c";

TEST(PairingSeat, TheSeatNumberWinsOverTheClaim) {
    const std::vector<CloudSeat> seats{{0, ann, 1}, {2, bob, 0}, {3, cat, 4}};
    struct Case {
        PairingQuery query;
        std::optional<std::string> player;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{"seat", "2"}, {"claim", ann}}, bob},
        {{{"seat", "7"}, {"claim", ann}}, std::nullopt},
        {{{"seat", "+3"}}, cat},
        {{{"seat", "003"}}, cat},
        {{{"seat", "-1"}, {"claim", ann}}, ann},
        {{{"seat", "256"}, {"claim", bob}}, bob},
        {{{"seat", ""}, {"claim", cat}}, cat},
        {{{"seat", "+"}, {"claim", cat}}, cat},
        {{{"seat", "2 "}}, std::nullopt},
        {{{"claim", ann}}, ann},
        {{{"claim", ann.substr(1)}}, std::nullopt},
        {{{"other", "0"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto seat = pairing_seat(seats, c.query);
        std::string shown;
        for (const auto& [k, v] : c.query) shown += k + "=" + v + " ";
        EXPECT_EQ(seat ? std::optional(seat->player) : std::nullopt, c.player) << shown;
    }
}

struct Pairing {
    FakeCloud cloud;
    std::unique_ptr<testing::ScopedTrust> trust = cloud.trust();
    testing::ClientRuntime http;
    CloudSession session{cloud.origin(), http.cloud()};
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(5);

    Pairing() {
        session.set_token("room-token");
        session.set_seats({{0, ann, 1}, {2, bob, 0}});
    }
    std::optional<std::string> link(PairingQuery query) {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io, seat_pairing_link(session, std::move(query), [this] { return now; }),
                                          boost::asio::use_future);
        io.run();
        return done.get();
    }
    std::size_t tickets() const { return cloud.requests("POST", "/v1/lobbies/ticket").size(); }
};

TEST(PairingLink, TicketsAreCachedFor240SecondsPerSeatAndRevision) {
    Pairing p;
    p.cloud.script("POST", "/v1/lobbies/ticket",
                   {json_reply(R"({"ticket":"T1"})"), json_reply(R"({"ticket":"T2"})", 201), json_reply(R"({"ticket":"T3"})"),
                    json_reply(R"({"ticket":"T4"})")});
    EXPECT_EQ(p.link({{"seat", "2"}}), p.cloud.origin() + "/studio#pair=T1");
    const auto sent = p.cloud.requests("POST", "/v1/lobbies/ticket");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"index":2})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer room-token");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");

    // The same player by claim, 239 seconds on: the cached link.
    p.now += std::chrono::seconds(239);
    EXPECT_EQ(p.link({{"claim", bob}}), p.cloud.origin() + "/studio#pair=T1");
    EXPECT_EQ(p.tickets(), 1u);
    // 240 seconds after it was made: a new ticket (201 counts as success).
    p.now += std::chrono::seconds(1);
    EXPECT_EQ(p.link({{"seat", "2"}}), p.cloud.origin() + "/studio#pair=T2");
    EXPECT_EQ(p.tickets(), 2u);
    EXPECT_EQ(p.link({{"seat", "2"}}), p.cloud.origin() + "/studio#pair=T2");
    EXPECT_EQ(p.tickets(), 2u);

    // The player's link revision changes: the cached link is stale at once.
    p.session.set_seats({{0, ann, 1}, {2, bob, 1}});
    EXPECT_EQ(p.link({{"seat", "2"}}), p.cloud.origin() + "/studio#pair=T3");
    // So is one whose player moved to another seat.
    p.session.set_seats({{0, ann, 1}, {5, bob, 1}});
    EXPECT_EQ(p.link({{"claim", bob}}), p.cloud.origin() + "/studio#pair=T4");
    EXPECT_EQ(p.tickets(), 4u);
    const auto last = p.cloud.requests("POST", "/v1/lobbies/ticket");
    EXPECT_EQ(last.back().body, R"({"index":5})");
}

TEST(PairingLink, NoLinkWithoutASeatATokenOrATicket) {
    Pairing p;
    EXPECT_EQ(p.link({{"seat", "9"}}), std::nullopt);
    EXPECT_EQ(p.link({}), std::nullopt);
    EXPECT_EQ(p.tickets(), 0u);

    p.session.set_token(std::nullopt);
    EXPECT_EQ(p.link({{"seat", "0"}}), std::nullopt);
    EXPECT_EQ(p.tickets(), 0u);
    p.session.set_token("room-token");

    p.cloud.script("POST", "/v1/lobbies/ticket",
                   {json_reply("", 204), json_reply(R"({"ticket":"T9"})", 500), json_reply("not json"),
                    json_reply(R"({"ticket":"a\rb"})"), json_reply(R"({"ticket":"T5"})")});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.link({{"seat", "0"}}), std::nullopt) << i;
    // Failures cache nothing: the next request asks again.
    EXPECT_EQ(p.link({{"seat", "0"}}), p.cloud.origin() + "/studio#pair=T5");
    EXPECT_EQ(p.tickets(), 5u);
}

TEST(PairingLink, AWakeEndsTheWaitAndLeavesTheGateFree) {
    Pairing p;
    p.cloud.script("POST", "/v1/lobbies/ticket", {json_reply(R"({"ticket":"T1"})")});
    // A notification already held wins at once, before any ticket is asked
    // for, and leaves the gate free for the next call.
    p.session.wake().notify();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, pairing_link_or_wake(p.session, {{"seat", "0"}}), boost::asio::use_future);
    io.run();
    const PairingOutcome outcome = done.get();
    EXPECT_TRUE(outcome.woken);
    EXPECT_FALSE(outcome.link);
    EXPECT_EQ(p.tickets(), 0u);
    EXPECT_EQ(p.link({{"seat", "0"}}), p.cloud.origin() + "/studio#pair=T1");
}

}  // namespace
}  // namespace velvary::local_web

namespace velvary::local_web {
namespace {

// The app page sends a phone asking for a waiting cloud seat on to the
// cloud's page; anything else gets the page itself.
TEST(PairingLink, TheAppPageRedirectsToTheSeatsPairingPage) {
    Pairing p;
    p.cloud.script("POST", "/v1/lobbies/ticket", {json_reply(R"({"ticket":"T9"})")});
    auto state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:1", "http://192.168.1.20:7913"));
    state->with([&](AppState& s) {
        s.cloud_bridge = true;
        s.cloud_session = p.session;
    });
    RouteOptions options;
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    const Router router = local_web_router(state, std::move(options));
    auto get = [&](std::string target) { return handle_now(router, WebRequest{"GET", std::move(target), {}, {}, {}}); };

    const struct {
        std::string target;
        std::optional<std::string> location;
    } cases[] = {
        {"/?seat=2", p.cloud.origin() + "/studio#pair=T9"},
        {"/mobile?claim=" + ann, p.cloud.origin() + "/studio#pair=T9"},
        {"/studio?seat=7&claim=" + ann, std::nullopt},
        {"/", std::nullopt},
        {"/session/abc?other=1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = get(c.target);
        if (c.location) {
            EXPECT_EQ(answer.status, 303u) << c.target;
            EXPECT_EQ(answer.header("location"), c.location) << c.target;
            EXPECT_TRUE(answer.body.empty());
        } else {
            EXPECT_EQ(answer.status, 200u) << c.target;
            EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << c.target;
        }
    }
    // Seat 2 and the claim of seat 0 are both for player links made once each.
    EXPECT_EQ(p.tickets(), 2u);

    // Without a cloud bridge the query changes nothing.
    state->with([](AppState& s) { s.cloud_bridge = false; });
    EXPECT_EQ(get("/?seat=2").status, 200u);
    EXPECT_EQ(p.tickets(), 2u);
}

}  // namespace
}  // namespace velvary::local_web
