// The development catalogue's routes, against the real daemon.

#include "daemon_process.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/dev_catalog.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

struct Routes {
    AppStateHandle state;
    Router router;

    Routes(std::string daemon_addr, DevCatalogRoutes options) {
        state = std::make_shared<SharedAppState>(app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913"));
        add_dev_catalog_routes(router, state, std::move(options));
    }
    WebResponse get(std::string target) const {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
    WebResponse post(std::string body) const {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/dev-catalog/next";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

TEST(DevCatalog, WithoutTheFolderBothRoutesAreNotFound) {
    // Nothing listens there; the routes do not even try.
    Routes r("127.0.0.1:1", DevCatalogRoutes{.enabled = false});
    EXPECT_EQ(r.get("/api/dev-catalog/room").status, 404u);
    EXPECT_EQ(r.post(R"({"profile":"p","game":"g"})").status, 404u);

    // The route table takes the switch from the settings.
    RouteOptions options;
    options.settings.dev_catalog_dir = "/nowhere";
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    auto state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:1", "http://192.168.1.20:7913"));
    Router on = local_web_router(state, options);
    WebRequest request;
    request.method = "GET";
    request.target = "/api/dev-catalog/room";
    EXPECT_EQ(handle_now(on, request).status, 502u);
}

TEST(DevCatalog, UnreadableRequestsAreRefused) {
    Routes r("127.0.0.1:1", DevCatalogRoutes{.enabled = true});
    auto query = r.get("/api/dev-catalog/room?profile=a&profile=b");
    EXPECT_EQ(query.status, 400u);
    EXPECT_EQ(query.body, "Failed to deserialize query string: duplicate field `profile`");
    EXPECT_EQ(r.post(R"({"profile":7})").status, 422u);
    EXPECT_EQ(r.post("{").status, 400u);
}

TEST(DevCatalog, RoomAndNextAgainstTheDaemon) {
    DaemonProcess daemon;
    auto first = daemon.snapshot();
    ASSERT_TRUE(first) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    ASSERT_FALSE(party->library.empty());
    const std::string game = party->library.front().id;

    bool selectable = true;
    DevCatalogRoutes options{.enabled = true};
    options.discovery = [&](const protocol::PartySnapshot& p) -> json::Result<json::Value> {
        json::Object entry{{"id", json::Value(game)}, {"selectable", json::Value(selectable)}};
        return json::Value(json::Object{{"games", json::Value(json::Array{json::Value(entry)})},
                                        {"players", json::Value(static_cast<std::uint64_t>(p.players.size()))}});
    };
    Routes r(daemon.addr, options);
    const auto seat = [&]() -> std::optional<std::uint8_t> {
        for (const auto& s : party->seats) {
            if (auto* local = std::get_if<protocol::SeatLocal>(&s.occupant); local && local->player_id == *ann)
                return s.index;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(seat) << "a joined player takes a seat";

    // No profile given, or one that is not bound: not seated.
    EXPECT_EQ(r.get("/api/dev-catalog/room").body, R"({"status":"none"})");
    EXPECT_EQ(r.get("/api/dev-catalog/room?profile=p-ann").body, R"({"status":"none"})");
    EXPECT_EQ(r.post(R"({"profile":"p-ann","game":")" + game + R"("})").status, 403u);

    r.state->with([&](AppState& s) { s.bindings["p-ann"] = *ann; });
    auto room = r.get("/api/dev-catalog/room?profile=p-ann");
    EXPECT_EQ(room.status, 200u);
    EXPECT_EQ(room.header("content-type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(room.body, fmt::format(R"({{"discovery":{{"games":[{{"id":"{}","selectable":true}}],"players":1}},)"
                                     R"("fresh":true,"players":1,"room_code":"Local","status":"connected"}})",
                                     game));

    // A game the view does not let anyone pick is not queued.
    selectable = false;
    EXPECT_EQ(r.post(R"({"profile":"p-ann","game":")" + game + R"(","request_id":"r1"})").status, 409u);
    selectable = true;
    auto next = r.post(R"({"profile":"p-ann","game":")" + game + R"(","request_id":"r2"})");
    EXPECT_EQ(next.status, 200u);
    EXPECT_EQ(next.body, R"({"selection":null})");
    auto after = daemon.snapshot();
    ASSERT_TRUE(after);
    const auto& playlist = after->playlist;
    const std::uint64_t at = playlist.current ? *playlist.current + 1 : 0;
    ASSERT_LT(at, playlist.entries.size());
    EXPECT_EQ(playlist.entries[at].game, game);
}

}  // namespace
}  // namespace velvary::local_web
