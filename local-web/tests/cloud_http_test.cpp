// The cloud's requests on the web server's one HTTP client, against a
// loopback HTTPS peer with a throw-away CA: what a POST carries, the texts of
// a reply that is too large or late, a pairing request given up when the
// room wakes (the peer sees its connection close unanswered), and a poll
// answered while an assistant step is still out.

#include "fake_cloud.hpp"
#include "http_runtime.hpp"
#include "run_now.hpp"
#include "support/arrivals.hpp"

#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/pairing_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <thread>

namespace velvary::local_web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// A cloud that answers /v1/lobbies/poll at once, holds
// /v1/lobbies/assistant until released, sends 16 MiB + 1 for /big, and
// never answers /v1/lobbies/ticket or /hang, noting when their peer goes.
struct Peer : net::testing::Arrivals {
    std::vector<http::request<http::string_body>> requests;

    void serve(net::testing::TlsStream& stream) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            boost::system::error_code ec;
            http::read(stream, buffer, req, ec);
            if (ec) return;
            const std::string path(req.target());
            {
                std::lock_guard guard(lock);
                ++arrived[path];
                requests.push_back(req);
                changed.notify_all();
            }
            http::response<http::string_body> res{http::status::ok, 11};
            if (path == "/v1/lobbies/ticket" || path == "/hang") {
                char byte;
                stream.read_some(boost::asio::buffer(&byte, 1), ec);
                note(closed_unanswered, path);
                return;
            }
            if (path == "/v1/lobbies/assistant") {
                wait_released();
                res.body() = R"({"content":[]})";
            } else if (path == "/big") {
                res.body() = std::string(cloud_reply_limit + 1, 'x');
            } else {
                res.result(http::status::accepted);
                res.body() = R"({"updates":[]})";
            }
            res.prepare_payload();
            http::write(stream, res, ec);
            if (ec) return;
        }
    }
};

struct CloudHttpTest : ::testing::Test {
    Peer peer;
    net::testing::TlsLoopbackServer server{[this](net::testing::TlsStream& stream) { peer.serve(stream); }};
    std::filesystem::path ca_file = std::filesystem::temp_directory_path() /
                                    ("velvary-cloud-http-" + std::to_string(::getpid()) + "-ca.pem");
    std::unique_ptr<testing::ScopedTrust> trust = [&] {
        server.write_ca_file(ca_file);
        return std::make_unique<testing::ScopedTrust>(ca_file.string());
    }();
    testing::ClientRuntime runtime;
    CloudSession session{server.origin(), runtime.cloud(5s)};

    ~CloudHttpTest() override {
        peer.release();
        std::filesystem::remove(ca_file);
    }
};

TEST_F(CloudHttpTest, APostCarriesJsonAndTheTokenAndAnswersTheStatus) {
    auto reply = run_now(session.http().post_json(session.url("/v1/lobbies/poll"), R"({"a":1})", "tok-1"));
    ASSERT_TRUE(reply) << reply.error().cause;
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(reply->body, R"({"updates":[]})");
    auto unsigned_reply = run_now(session.http().post_json(session.url("/v1/lobbies/poll"), "{}", std::nullopt));
    ASSERT_TRUE(unsigned_reply);
    std::lock_guard guard(peer.lock);
    ASSERT_EQ(peer.requests.size(), 2u);
    const auto& first = peer.requests[0];
    EXPECT_EQ(first.method(), http::verb::post);
    EXPECT_EQ(first.body(), R"({"a":1})");
    EXPECT_EQ(first[http::field::content_type], "application/json");
    EXPECT_EQ(first[http::field::authorization], "Bearer tok-1");
    EXPECT_EQ(first.count(http::field::expect), 0u);
    EXPECT_EQ(peer.requests[1].count(http::field::authorization), 0u);
}

TEST_F(CloudHttpTest, NoResponseTexts) {
    auto large = run_now(session.http().post_json(session.url("/big"), "{}", std::nullopt));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().cause, "the reply is larger than 16 MiB");

    auto late = run_now(session.http().with_timeout(200ms).post_json(session.url("/hang"), "{}", std::nullopt));
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().cause.find("timed out"), std::string::npos) << late.error().cause;
    EXPECT_TRUE(peer.wait(peer.closed_unanswered, "/hang"));

    auto none = run_now(CloudHttp().post_json(session.url("/v1/lobbies/poll"), "{}", std::nullopt));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().cause, "the HTTP client could not start");
}

// The app page waits for a pairing link or a wake of the room; the wake wins
// and the ticket request is ended there and then, not left to its limit.
TEST_F(CloudHttpTest, AWakeEndsThePairingRequestAndItsConnection) {
    session.set_token("room-token");
    session.set_seats({{0, "11111111-1111-4111-8111-111111111111", 1}});
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, pairing_link_or_wake(session, {{"seat", "0"}}), boost::asio::use_future);
    std::jthread runner([&] { io.run(); });
    const bool arrived = peer.wait(peer.arrived, "/v1/lobbies/ticket");
    session.wake().notify();
    const bool ended = done.wait_for(20s) == std::future_status::ready;
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(ended);
    const PairingOutcome outcome = done.get();
    EXPECT_TRUE(outcome.woken);
    EXPECT_FALSE(outcome.link);
    EXPECT_EQ(runtime.client()->in_flight(), 0u);
    EXPECT_TRUE(peer.wait(peer.closed_unanswered, "/v1/lobbies/ticket"));
}

// An assistant step may take 90 seconds; the room's polls go on beside it.
TEST_F(CloudHttpTest, PollsAreAnsweredWhileAnAssistantStepIsOut) {
    boost::asio::io_context io;
    auto step = boost::asio::co_spawn(
        io, session.http().with_timeout(90s).post_json(session.url("/v1/lobbies/assistant"), "{}", "tok"),
        boost::asio::use_future);
    std::jthread runner([&] { io.run(); });
    ASSERT_TRUE(peer.wait(peer.arrived, "/v1/lobbies/assistant"));
    for (int i = 0; i < 3; ++i) {
        auto poll = run_now(session.http().post_json(session.url("/v1/lobbies/poll"), "{}", "tok"));
        ASSERT_TRUE(poll) << poll.error().cause;
        EXPECT_EQ(poll->status, 202);
    }
    EXPECT_EQ(step.wait_for(0s), std::future_status::timeout);
    peer.release();
    ASSERT_EQ(step.wait_for(20s), std::future_status::ready);
    auto answered = step.get();
    ASSERT_TRUE(answered) << answered.error().cause;
    EXPECT_EQ(answered->status, 200);
}

}  // namespace
}  // namespace velvary::local_web
