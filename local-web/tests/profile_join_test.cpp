// A phone joins the party with its profile, against the real daemon.

#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "refusing_address.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/profile_join.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/web_routes.hpp"
#include "velvary/protocol/profile_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    const testing::RefusingAddress refusing;
    JoinRoutes r(refusing.addr());
    auto answer = r.join("p-ann", "{}");
    EXPECT_EQ(answer.status, 502u);
    EXPECT_TRUE(answer.body.empty());
    r.state->with([](AppState& s) { EXPECT_TRUE(s.bindings.empty()); });
    WebRequest session;
    session.method = "GET";
    session.target = "/api/profiles/p-ann/session";
    EXPECT_EQ(handle_now(r.router, session).status, 502u);
}

// The party as a game of that id sees it in its welcome.
std::optional<protocol::PartySnapshot> game_view(const std::string& addr, const std::string& game) {
    auto seen = run_within(
        [](std::string a, std::string g) -> boost::asio::awaitable<std::optional<protocol::PartySnapshot>> {
            auto opened = co_await open_daemon_websocket(a, std::chrono::steady_clock::now() + std::chrono::seconds(4));
            if (!opened) co_return std::nullopt;
            std::shared_ptr<DaemonLink> link = std::move(*opened);
            std::string hello = fmt::format(R"({{"type":"hello","role":"game","game":"{}"}})", g);
            if (!co_await link->send(std::move(hello))) co_return std::nullopt;
            auto welcome = co_await await_welcome(*link);
            co_await link->close();
            if (!welcome) co_return std::nullopt;
            co_return std::move(*welcome);
        }(addr, game),
        std::chrono::seconds(20));
    return seen ? std::move(*seen) : std::nullopt;
}

TEST(ProfileJoin, AMemoryThatCannotBeWrittenAnswers500AndKeepsThePlayerLinked) {
    // The web server as the daemon starts it, its memory in a folder of the
    // test's own.
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    std::string pattern = (std::filesystem::temp_directory_path() / "velvary-join-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    const std::filesystem::path memory = dir / "players.json";
    WebServerOptions options;
    options.daemon_addr = daemon.addr;
    options.settings.offline = true;
    options.settings.port = 0;
    options.settings.player_memory = memory;
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    auto web = WebServerRuntime::start(std::move(options));
    ASSERT_TRUE(web->port());
    const std::uint16_t port = *web->port();

    auto stored = testing::http_request(
        port, "POST", "/api/profiles", R"({"id":"p-ann","username":"Ann","skin_color":"#123456","avatar":"fox"})",
        "application/json");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200u) << stored->body;

    // players.json becomes a folder: the write of the new memory fails at its
    // last step, for every user (root included).
    std::filesystem::remove(memory);
    std::filesystem::create_directories(memory / "taken");

    auto joined = testing::http_request(port, "POST", "/api/profiles/p-ann/join", "{}", "application/json");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->status, 500u) << joined->body;
    EXPECT_TRUE(joined->body.empty()) << joined->body;

    // The daemon's change stays: the player plays under the profile's owner key.
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const protocol::Player* ann = nullptr;
    for (const auto& p : party->players) {
        if (p.name == "Ann") ann = &p;
    }
    ASSERT_TRUE(ann) << "no player joined";
    EXPECT_EQ(ann->skin_color, std::optional<std::string>("#123456"));
    // Overlays never see owner keys; a game sees its own key of the player's.
    auto seen = game_view(daemon.addr, "owner-check");
    ASSERT_TRUE(seen) << "no game welcome";
    const protocol::Player* in_game = find(*seen, ann->id);
    ASSERT_TRUE(in_game);
    EXPECT_EQ(in_game->profile_key, protocol::profile_key("owner-check", "local:p-ann"));

    // So does the binding: the phone's session reads linked to that player.
    auto session = testing::http_request(port, "GET", "/api/profiles/p-ann/session");
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200u) << session->body;
    auto member = [&](std::string_view key) {
        auto read = json::parse(session->body);
        const json::Value* found = read && read->is_object() ? read->find(key) : nullptr;
        return found ? json::to_string(*found) : std::string("absent");
    };
    EXPECT_EQ(member("linked"), "true") << session->body;
    EXPECT_EQ(member("player_id"), "\"" + ann->id.to_string() + "\"") << session->body;
    // The memory stays as it was: nothing says the profile is remembered.
    EXPECT_EQ(member("remembered"), "false") << session->body;
    EXPECT_EQ(member("main_player"), "false") << session->body;

    // Once the file can be written again, the next claim of that player
    // remembers the profile as the main player.
    std::filesystem::remove_all(memory);
    auto again = testing::http_request(port, "POST", "/api/profiles/p-ann/join",
                                       R"({"claim":")" + ann->id.to_string() + R"("})", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u) << again->body;
    std::ifstream in(memory);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find(R"("main_profile":"p-ann","main_initialized":true)"), std::string::npos) << written;

    web.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velvary::local_web
