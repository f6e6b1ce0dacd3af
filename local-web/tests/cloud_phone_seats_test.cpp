// Phones waiting in the cloud that ask for a seat of their own, against the
// real daemon and the fake cloud: which requests are taken, what a pickup's
// status does to the player, and requests that leave the cloud's list.

#include "daemon_process.hpp"
#include "run_now.hpp"
#include "fake_cloud.hpp"
#include "http_runtime.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/cloud_seats.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::FakeCloud;
using testing::json_reply;

// Plays poll replies into apply_phone_seat_requests and watches the daemon's party and the
// requests map. A waiting phone first becomes a player in the party and a PhoneSeatJoined entry; a
// later call sends its pickup, and a 409 turns the entry into PhoneSeatGivenUp and removes the
// player. Once an id leaves the pending list its entry goes, and so does the player unless an
// update names them. The map carries this from one call to the next, so the steps of the stage
// test depend on their order.
Updates reply_of(const std::string& text) {
    auto reply = read_json_text<Updates>(text);
    EXPECT_TRUE(reply) << text;
    // A text that can't be read has already failed the test; the empty reply lets it run on
    // without dereferencing nothing.
    return reply ? *reply : Updates{};
}

TEST(CloudPhoneSeats, OnlyTrueSeatAsksWithATextIdAreTaken) {
    // The entries between "a" and "e" each break one condition: the flag is a text, the flag is
    // absent, the id is a number, the id is absent, the entry is no object.
    auto reply = reply_of(R"({"updates":[],"pending":[
        {"id":"a","phone_seat":true,"profile":{"display_name":"Ann"}},
        {"id":"b","phone_seat":"true"},
        {"id":"c"},
        {"id":7,"phone_seat":true},
        {"phone_seat":true},
        "d",
        {"id":"e","phone_seat":true,"profile":"Eve"}]})");
    auto asks = phone_seat_asks(reply);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].id, "a");
    EXPECT_EQ(json::to_string(asks[0].profile), R"({"display_name":"Ann"})");
    EXPECT_EQ(asks[1].id, "e");
    // A profile that isn't an object becomes null, and the request still counts.
    EXPECT_TRUE(asks[1].profile.is_null());
    // Being listed asks less than being taken: "c" has a text id but no flag, and is still listed.
    EXPECT_TRUE(pending_listed(reply, "c"));
    EXPECT_FALSE(pending_listed(reply, "7"));
    EXPECT_FALSE(pending_listed(reply, "d"));
}

class CloudPhoneSeatStage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.snapshot());
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-phone-seats-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir / "players.json").value();
        initial.cloud_bridge = true;
        state = std::make_shared<SharedAppState>(std::move(initial));
        session.set_token("tok");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // One cycle for a given reply. The party is fetched anew each time, so players who joined
    // through an earlier call are in the seats handed to the next one.
    void apply(const Updates& reply) {
        auto fetched = run_within(fetch_party_snapshot(state), 10s);
        ASSERT_TRUE(fetched && *fetched);
        auto done = run_within(
            [&]() -> boost::asio::awaitable<bool> {
                co_await apply_phone_seat_requests(session, state, requests, reply, (*fetched)->seats);
                co_return true;
            }(),
            20s);
        ASSERT_TRUE(done);
    }
    // A leave goes over a link of its own; the next welcome may come first.
    bool leaves(const std::string& name) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (player_named(name)) {
            if (std::chrono::steady_clock::now() > until) return false;
        }
        return true;
    }
    std::optional<protocol::PlayerId> player_named(const std::string& name) {
        auto party = daemon.snapshot();
        if (!party) return std::nullopt;
        for (const auto& p : party->players) {
            if (p.name == name) return p.id;
        }
        return std::nullopt;
    }

    DaemonProcess daemon;
    FakeCloud cloud;
    // Members are built in this order and destroyed in reverse: the trust and the session need the
    // cloud, and the session needs the runtime, so cloud and runtime are declared before their
    // users.
    std::unique_ptr<testing::ScopedTrust> trusted = cloud.trust();
    std::filesystem::path dir;
    AppStateHandle state;
    testing::ClientRuntime http;
    CloudSession session{cloud.origin(), http.cloud(5s)};
    PhoneSeatRequests requests;
};

TEST_F(CloudPhoneSeatStage, AJoinedPhoneIsPickedUpAndA409TakesItOutAgain) {
    const std::string pending = R"({"updates":[],"pending":[
        {"id":"ok","phone_seat":true,"profile":{"display_name":"Ann","preferred_color":"","avatar":""}},
        {"id":"gone","phone_seat":true,"profile":{"display_name":"Bo"}},
        {"id":"no","phone_seat":true,"profile":{"display_name":""}}]})";
    apply(reply_of(pending));
    auto ann = player_named("Ann");
    auto bo = player_named("Bo");
    // The third phone sent an empty name and joined as "Player".
    auto nameless = player_named("Player");
    ASSERT_TRUE(ann && bo && nameless);
    EXPECT_EQ(requests.at("ok"), PhoneSeatRequest(PhoneSeatJoined{*ann}));
    EXPECT_TRUE(state->with([&](AppState& s) { return s.phone_players.contains(*ann); }));
    EXPECT_TRUE(session.wake().take());
    EXPECT_TRUE(cloud.requests().empty());  // a join is picked up in a later cycle

    cloud.on("POST", "/v1/lobbies/pickup", [](const testing::CloudRequest& r) {
        if (r.body.find(R"("pending":"ok")") != std::string::npos) return json_reply("", 204);
        if (r.body.find(R"("pending":"gone")") != std::string::npos) return json_reply("", 410);
        return json_reply("", 409);
    });
    apply(reply_of(pending));
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/pickup").size(), 3u);
    EXPECT_EQ(requests.at("ok"), PhoneSeatRequest(PhoneSeatJoined{*ann}));
    // A 410 is not final: Bo keeps his entry and stays in the party, and the pickup is tried again
    // in the next call.
    EXPECT_EQ(requests.at("gone"), PhoneSeatRequest(PhoneSeatJoined{*bo}));
    EXPECT_EQ(requests.at("no"), PhoneSeatRequest(PhoneSeatGivenUp{}));
    EXPECT_TRUE(leaves("Player"));
    EXPECT_TRUE(player_named("Ann"));
    EXPECT_TRUE(player_named("Bo"));

    // A given-up request is left alone while it stays listed.
    apply(reply_of(pending));
    // Three pickups from the call before plus one each for "ok" and "gone"; even the 204 doesn't
    // end the asking while the id is listed.
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/pickup").size(), 5u);

    // Off the list: Ann's phone is linked to her seat and she stays; Bo's
    // is not and he leaves.
    const std::string linked = fmt::format(
        R"({{"updates":[{{"seat":{{"index":0,"player":"{}","revision":0}},"account":"x","profile":{{"display_name":"Ann","skin_color":"#c58c85","avatar":""}},"profile_revision":1}}],"pending":[]}})",
        ann->to_string());
    apply(reply_of(linked));
    // The given-up entry is cleared too, now that its id is off the list.
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(player_named("Ann"));
    EXPECT_TRUE(leaves("Bo"));
}

}  // namespace
}  // namespace velvary::local_web
