// The development catalogue's routes, against the real daemon.

#include "daemon_process.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/dev_catalog.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

// The catalogue's routes on a router of their own, called directly without a listening web server.
// Requests are built by hand, so a test can send exactly the headers and body it wants.
struct Routes {
    AppStateHandle state;
    Router router;

    Routes(std::string daemon_addr, DevCatalogRoutes options) {
        // The address is only stored here; a daemon that does not exist shows up when a request
        // needs it.
        state = std::make_shared<SharedAppState>(app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913"));
        add_dev_catalog_routes(router, state, std::move(options));
    }
    WebResponse get(std::string target) const {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
    // `nullopt` sends no Content-Type header at all, which is a different case from sending a
    // wrong one.
    WebResponse post(std::string body, std::optional<std::string> content_type = "application/json") const {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/dev-catalog/next";
        if (content_type) request.headers = {{"Content-Type", *content_type}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

TEST(DevCatalog, RequestsAreReadFirstThenTheFolderDecides) {
    // A request that cannot be read gets the routing layer's refusal whether
    // the folder is set or not; one that reads is 404 without the folder,
    // and with it goes on to the daemon (nothing listens there: 502).
    struct Case {
        std::string_view what;
        // Takes the routes as an argument so that the identical request goes to both set-ups.
        std::function<WebResponse(const Routes&)> send;
        unsigned without_folder;
        unsigned with_folder;
        // Left empty, the text is not compared, only the status.
        std::string_view body = "";  // of the refusal, the same either way
    };
    // The order of the checks can be read from the rows: a wrong or missing content type is 415
    // even though "{}" is good JSON, text that does not parse is 400, and JSON of the wrong shape
    // is 422. All of these are the same in both columns; only readable requests differ, 404
    // against 502.
    const Case cases[] = {
        {"room, no query", [](const Routes& r) { return r.get("/api/dev-catalog/room"); }, 404, 502},
        {"room, a profile", [](const Routes& r) { return r.get("/api/dev-catalog/room?profile=p&x=1"); }, 404, 502},
        {"room, a repeated profile", [](const Routes& r) { return r.get("/api/dev-catalog/room?profile=a&profile=b"); },
         400, 400, "Failed to deserialize query string: duplicate field `profile`"},
        {"next", [](const Routes& r) { return r.post(R"({"profile":"p","game":"g","request_id":"r"})"); }, 404, 502},
        {"next, an empty object", [](const Routes& r) { return r.post("{}"); }, 404, 502},
        {"next, not JSON by its type", [](const Routes& r) { return r.post("{}", "text/plain"); }, 415, 415},
        {"next, no content type", [](const Routes& r) { return r.post("{}", std::nullopt); }, 415, 415},
        {"next, broken JSON", [](const Routes& r) { return r.post("{"); }, 400, 400},
        {"next, a profile that is no text", [](const Routes& r) { return r.post(R"({"profile":7})"); }, 422, 422},
        {"next, a repeated member", [](const Routes& r) { return r.post(R"({"game":"a","game":"b"})"); }, 422, 422},
    };
    const Routes off("127.0.0.1:1", DevCatalogRoutes{.enabled = false});
    const Routes on("127.0.0.1:1", DevCatalogRoutes{.enabled = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto without = c.send(off);
        EXPECT_EQ(without.status, c.without_folder);
        const auto with = c.send(on);
        EXPECT_EQ(with.status, c.with_folder);
        if (!c.body.empty()) {
            EXPECT_EQ(without.body, c.body);
            EXPECT_EQ(with.body, c.body);
        }
        // The 404 of a switched-off catalogue carries no explanation.
        if (c.without_folder == 404) {
            EXPECT_TRUE(without.body.empty());
        }
    }

    // The route table takes the switch from the settings.
    RouteOptions options;
    // The folder does not have to exist for this check: being set is enough to switch the routes
    // on.
    options.settings.dev_catalog_dir = "/nowhere";
    options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
    auto state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:1", "http://192.168.1.20:7913"));
    Router router = local_web_router(state, options);
    WebRequest request;
    request.method = "GET";
    request.target = "/api/dev-catalog/room";
    // 502 shows that the request got past the switch and tried the daemon; with the routes off it
    // would be 404.
    EXPECT_EQ(handle_now(router, request).status, 502u);
}

TEST(DevCatalog, RoomAndNextAgainstTheDaemon) {
    DaemonProcess daemon;
    // Has to come before the join: `snapshot` keeps trying until the daemon listens, while `join`
    // connects only once.
    auto first = daemon.snapshot();
    ASSERT_TRUE(first) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    // Taken again, because the seats in the first snapshot are from before Ann joined.
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    ASSERT_FALSE(party->library.empty());
    const std::string game = party->library.front().id;

    // The discovery below reads this through a reference on each call, so changing it later
    // changes what the routes see without building them anew.
    bool selectable = true;
    DevCatalogRoutes options{.enabled = true};
    // Stands in for the real view with a single game, and reports the number of players in the
    // party it is handed, so the reply shows that the daemon's party reached it.
    options.discovery = [&](const protocol::PartySnapshot& p) -> json::Result<json::Value> {
        json::Object entry{{"id", json::Value(game)}, {"selectable", json::Value(selectable)}};
        return json::Value(json::Object{{"games", json::Value(json::Array{json::Value(entry)})},
                                        {"players", json::Value(static_cast<std::uint64_t>(p.players.size()))}});
    };
    Routes r(daemon.addr, options);
    // Looks for the local seat that holds Ann's player id; empty if she has none.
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
    // Without a binding the request is refused before the game matters, although this game is in
    // the library.
    EXPECT_EQ(r.post(R"({"profile":"p-ann","game":")" + game + R"("})").status, 403u);

    // Bound directly in the state, since Ann joined at the daemon and not through the web server.
    r.state->with([&](AppState& s) { s.bindings["p-ann"] = *ann; });
    auto room = r.get("/api/dev-catalog/room?profile=p-ann");
    EXPECT_EQ(room.status, 200u);
    EXPECT_EQ(room.header("content-type"), std::optional<std::string_view>("application/json"));
    // Compared as exact text, so the order of the members counts too. Doubled braces are single
    // ones after formatting.
    EXPECT_EQ(room.body, fmt::format(R"({{"discovery":{{"games":[{{"id":"{}","selectable":true}}],"players":1}},)"
                                     R"("fresh":true,"players":1,"room_code":"Local","status":"connected"}})",
                                     game));

    // A game the view does not let anyone pick is not queued.
    selectable = false;
    // The profile is now bound and seated, so the refusal changes from 403 to 409: the game is the
    // only obstacle left.
    EXPECT_EQ(r.post(R"({"profile":"p-ann","game":")" + game + R"(","request_id":"r1"})").status, 409u);
    selectable = true;
    auto next = r.post(R"({"profile":"p-ann","game":")" + game + R"(","request_id":"r2"})");
    EXPECT_EQ(next.status, 200u);
    EXPECT_EQ(next.body, R"({"selection":null})");
    auto after = daemon.snapshot();
    ASSERT_TRUE(after);
    const auto& playlist = after->playlist;
    // The chosen game belongs right after the current entry: with `current` 2 it is looked for at
    // index 3, and with nothing current at index 0.
    const std::uint64_t at = playlist.current ? *playlist.current + 1 : 0;
    // Stops the test before the lookup if nothing was queued there, as the index would then lie
    // past the end.
    ASSERT_LT(at, playlist.entries.size());
    EXPECT_EQ(playlist.entries[at].game, game);
}

}  // namespace
}  // namespace velvary::local_web
