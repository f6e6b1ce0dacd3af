// The room pickup when the room runs through the cloud lobby service: the
// lobby's pickup goes to the cloud with the seat the player sits on, the
// cloud's status comes back as it is, and the refusals that never reach
// the cloud. Then the web server's own cloud set-up: the origin from the
// environment, and the registration carried over a restart.

#include "daemon_process.hpp"
#include "run_now.hpp"
#include "fake_cloud.hpp"
#include "http_runtime.hpp"

#include "velvary/local_web/server/cloud_seats.hpp"
#include "velvary/local_web/server/room_pickup.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace velvary::local_web {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::FakeCloud;
using testing::json_reply;

// Sends room pickups through the web router inside the test process, with a daemon holding the
// party and a fake cloud answering, and then starts a whole web server on a carried token. Before
// a pickup reaches the cloud it needs a token, a player not yet bound, a party that can be fetched
// and a seat in it; a failure there is answered locally. The fixture and the state share one
// session, so a token set in a test is seen by the route. TempDir gives each test its own place
// for the player memory and removes it afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-cloud-pickup-XXXXXX").string();
        // mkdtemp writes the final name into the string it is given, so the pattern must be a
        // writable copy.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

class CloudPickup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.snapshot());
        // A phone player: the daemon gives it a seat of its own.
        protocol::client::JoinPhonePlayer join;
        join.name = "Eve";
        // The check on the party has two jobs: it keeps Eve's id and tells whether she has
        // appeared, since the pickups can't be addressed without that id.
        ASSERT_TRUE(daemon.send(protocol::ClientMessage{join}, [&](const protocol::PartySnapshot& party) {
            for (const auto& p : party.players) {
                if (p.name == "Eve") eve = p.id;
            }
            return eve.has_value();
        }));
        AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir.path / "players.json").value();
        initial.cloud_bridge = true;
        // A copy of a session works on the same slots, so the tests set the token and read the
        // wake flag on their own object while the route uses this one.
        initial.cloud_session = session;
        state = std::make_shared<SharedAppState>(std::move(initial));
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        router = local_web_router(state, options);
    }

    unsigned pickup(const std::string& pending, const protocol::PlayerId& player, bool swap = false) {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/room-pickup/" + pending + "/" + player.to_string();
        request.peer.address = boost::asio::ip::make_address("127.0.0.1");
        request.peer.port = 50000;
        request.headers.emplace_back("Host", "127.0.0.1:7913");
        request.headers.emplace_back("X-Velvary-Local-Pickup", "1");
        if (swap) request.headers.emplace_back("X-Velvary-Swap", "1");
        WebResponse response = handle_now(router, request);
        // The "{}" the cloud sends is not passed on: the answer is a status without a body.
        EXPECT_TRUE(response.body.empty()) << response.body;
        return response.status;
    }

    // Destruction runs from the bottom up, so the router, state and session go before the runtime,
    // cloud and daemon they work with.
    DaemonProcess daemon;
    FakeCloud cloud;
    std::unique_ptr<testing::ScopedTrust> trusted = cloud.trust();
    TempDir dir;
    testing::ClientRuntime http;
    CloudSession session{cloud.origin(), http.cloud(5s)};
    std::optional<protocol::PlayerId> eve;
    AppStateHandle state;
    Router router;
};

TEST_F(CloudPickup, GoesToTheCloudWithTheSeatAndAnswersItsStatus) {
    session.set_token("tok");
    struct Case {
        unsigned cloud_status;
        unsigned answer;
        bool wakes;
    };
    // A pickup the cloud took, 200 or 204, wakes the session; a refusal or an error does not.
    const Case cases[] = {{200, 200, true}, {204, 204, true}, {409, 409, false}, {410, 410, false}, {500, 500, false}};
    std::size_t sent = 0;
    // The wake flag is emptied before each pickup, so the value read after it comes from that
    // pickup.
    for (const auto& c : cases) {
        cloud.script("POST", "/v1/lobbies/pickup", {json_reply("{}", c.cloud_status)});
        (void)session.wake().take();
        EXPECT_EQ(pickup("pend-7", *eve), c.answer) << c.cloud_status;
        EXPECT_EQ(session.wake().take(), c.wakes) << c.cloud_status;
        ++sent;
    }
    auto requests = cloud.requests("POST", "/v1/lobbies/pickup");
    // One request per pickup: the 500 is handed back without a second try.
    ASSERT_EQ(requests.size(), sent);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"pending":"pend-7","seat":{"index":0,"player":")" + eve->to_string() +
                                    R"(","revision":0}})");
    // A swap raises the revision first, and the cloud hears the new one.
    cloud.script("POST", "/v1/lobbies/pickup", {json_reply("{}", 200)});
    EXPECT_EQ(pickup("pend-8", *eve, true), 200u);
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/pickup").back().body,
              R"({"pending":"pend-8","seat":{"index":0,"player":")" + eve->to_string() + R"(","revision":1}})");
}

TEST_F(CloudPickup, RefusalsThatNeverReachTheCloud) {
    // Not registered yet.
    EXPECT_EQ(pickup("pend-1", *eve), 503u);
    session.set_token("tok");
    // A player already bound to a phone.
    state->with([&](AppState& s) { s.bindings["p-local"] = *eve; });
    EXPECT_EQ(pickup("pend-1", *eve), 409u);
    // The binding has to go, as the last pickup below is for Eve again and is meant to meet a lost
    // daemon, not a bound player.
    state->with([&](AppState& s) { s.bindings.clear(); });
    // A player without a seat.
    const auto nobody = json::Uuid::parse("0b1f9a52-3c4d-4e5f-8a6b-7c8d9e0f1a2b").value();
    EXPECT_EQ(pickup("pend-1", nobody), 410u);
    EXPECT_TRUE(cloud.requests().empty());
    // The daemon gone: no party to find the seat in.
    state->with([](AppState& s) { s.daemon_addr = "127.0.0.1:9"; });
    EXPECT_EQ(pickup("pend-1", *eve), 503u);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudPickup, ACloudThatCannotBeReachedIs502) {
    session.set_token("tok");
    FakeCloud other;
    // The first trust ends before the new one begins. The client then trusts another cloud's
    // certificate authority, so the TLS connection to this one fails before a request is sent,
    // which the empty list below confirms.
    trusted.reset();
    testing::ScopedTrust elsewhere(other.ca_file().string());
    EXPECT_EQ(pickup("pend-1", *eve), 502u);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST(CloudWebServer, TheCarriedRegistrationPollsAndIsCarriedOn) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot());
    FakeCloud cloud;
    auto trusted = cloud.trust();
    cloud.script("POST", "/v1/lobbies/poll", {json_reply(R"({"updates":[]})")});
    TempDir dir;
    // A clock moved by hand: the poll cycle goes on when the test advances it, not after real
    // seconds.
    auto clock = std::make_shared<ManualBridgeClock>();
    WebServerOptions options;
    options.daemon_addr = daemon.addr;
    options.carried_web = json::parse(R"({"profiles":{},"bindings":{},"cloud_session":"secret"})").value();
    const std::string origin = cloud.origin() + "/";
    options.settings.cloud_url = origin;
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    // Port 0 lets the system pick a free port, so test runs don't collide; port() then tells
    // whether one was bound.
    options.settings.port = 0;
    options.settings.player_memory = dir.path / "players.json";
    options.cloud_clock = clock;
    auto runtime = WebServerRuntime::start(options);
    ASSERT_TRUE(runtime->port());

    auto session = runtime->state()->with([](AppState& s) { return s.cloud_session; });
    ASSERT_TRUE(session);
    EXPECT_EQ(session->base_url(), cloud.origin());
    EXPECT_EQ(session->token(), "secret");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (clock->sleepers() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The loop above waits until something sleeps on the clock. Advancing earlier could pass
    // before the cycle had begun to wait, and the poll might not come.
    clock->advance(3s);
    ASSERT_TRUE(cloud.wait_for("POST", "/v1/lobbies/poll", 1));
    // With a token carried over there is nothing to register; the same token goes out with the
    // poll and is captured again unchanged.
    EXPECT_TRUE(cloud.requests("POST", "/v1/lobbies/register").empty());
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/poll")[0].header("authorization"), "Bearer secret");
    auto carry = runtime->state()->with([](AppState& s) { return capture_web_carry(s); });
    EXPECT_EQ(carry.cloud_session, "secret");
    // Let the cycle end before the runtime goes.
    while (clock->sleepers() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace
}  // namespace velvary::local_web
