// A phone joins the party with its profile, against the real daemon.

#include "daemon_process.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/profile_join.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

struct JoinRoutes {
    std::filesystem::path dir;
    AppStateHandle state;
    Router router;

    explicit JoinRoutes(std::string daemon_addr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-join-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir / "players.json").value();
        initial.profiles["p-ann"] = Profile{"p-ann", "Ann", "#123456", "#ff0000", "fox"};
        state = std::make_shared<SharedAppState>(std::move(initial));
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        router = local_web_router(state, options);
    }
    ~JoinRoutes() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    WebResponse join(std::string profile, std::string body) const {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/profiles/" + profile + "/join";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

const protocol::Player* find(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& p : party.players) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

TEST(ProfileJoin, NewPlayerThenClaims) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    JoinRoutes r(daemon.addr);

    EXPECT_EQ(r.join("nobody", "{}").status, 404u);

    auto joined = r.join("p-ann", "{}");
    ASSERT_EQ(joined.status, 200u) << joined.body;
    auto id = r.state->with([](AppState& s) { return s.bindings.at("p-ann"); });
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const auto* ann = find(*party, id);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->name, "Ann");
    EXPECT_EQ(ann->skin_color, std::optional<std::string>("#123456"));
    EXPECT_EQ(joined.body, fmt::format(R"({{"claimed":null,"player":"Ann","player_id":"{}","seat":null,"status":"joined"}})",
                                       id.to_string()));
    // The first profile to join becomes the main player.
    r.state->with([](AppState& s) {
        EXPECT_EQ(s.memory.data.main_profile, std::optional<std::string>("p-ann"));
        EXPECT_TRUE(s.memory.data.main_initialized);
    });

    // The profile changes and the phone claims its player again.
    r.state->with([](AppState& s) { s.profiles["p-ann"].username = "Annie"; });
    auto claimed = r.join("p-ann", fmt::format(R"({{"claim":"{}"}})", id.to_string()));
    ASSERT_EQ(claimed.status, 200u) << claimed.body;
    EXPECT_EQ(claimed.body, fmt::format(R"({{"claimed":"{0}","player":"Annie","player_id":"{0}","seat":null,"status":"claimed"}})",
                                        id.to_string()));

    // Unlinked since: the phone's revision is old.
    r.state->with([&](AppState& s) { s.link_revisions[id] = 1; });
    auto refused = r.join("p-ann", fmt::format(R"({{"claim":"{}","link_revision":0}})", id.to_string()));
    EXPECT_EQ(refused.status, 200u);
    EXPECT_EQ(refused.body, std::string(R"({"message":")") + std::string(unlinked_message) + R"(","status":"unlinked"})");

    // Where the profile stands.
    WebRequest session;
    session.method = "GET";
    session.target = "/api/profiles/p-ann/session";
    auto status = handle_now(r.router, session);
    EXPECT_EQ(status.status, 200u);
    // Members in ascending key order.
    EXPECT_TRUE(status.body.starts_with(R"({"current":null,"link_revision":1,"linked":true,"main_player":true,"next":)"))
        << status.body;
    EXPECT_NE(status.body.find(fmt::format(R"("player_id":"{}","player_name":"Annie","players":1,"remembered":true,"seat":)",
                                           id.to_string())),
              std::string::npos)
        << status.body;
    EXPECT_TRUE(status.body.ends_with(R"(,"waiting":false})")) << status.body;
    // The daemon warms its first game as soon as a player is there.
    EXPECT_EQ(status.body.find(R"("next":null)"), std::string::npos) << status.body;
    session.target = "/api/profiles/stranger/session";
    EXPECT_TRUE(handle_now(r.router, session).body.starts_with(R"({"current":null,"link_revision":0,"linked":false,)"));

    // A claim of a player the party does not have.
    EXPECT_EQ(r.join("p-ann", R"({"claim":"00000000-0000-4000-8000-000000000001"})").status, 404u);
    // A body of the wrong shape never reaches the daemon.
    EXPECT_EQ(r.join("p-ann", R"({"seat":300})").status, 422u);
}

TEST(ProfileJoin, DaemonThatCannotBeReached) {
    JoinRoutes r("127.0.0.1:1");
    auto answer = r.join("p-ann", "{}");
    EXPECT_EQ(answer.status, 502u);
    EXPECT_TRUE(answer.body.empty());
    r.state->with([](AppState& s) { EXPECT_TRUE(s.bindings.empty()); });
    WebRequest session;
    session.method = "GET";
    session.target = "/api/profiles/p-ann/session";
    EXPECT_EQ(handle_now(r.router, session).status, 502u);
}

}  // namespace
}  // namespace velvary::local_web
