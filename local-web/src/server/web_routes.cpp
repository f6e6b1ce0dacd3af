/*
 * Assembles the router of the local web server and serves the app page. local_web_router binds the
 * shared state and copies of the options into handlers, then lets the feature modules add their
 * own routes. The page routes share one handler, serve_app_page, which tries a cloud redirect
 * first, then a development page, and falls back to the built-in page.
 */
#include "velvary/local_web/server/web_routes.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/server/assets.hpp"
#include "velvary/local_web/server/dev_catalog.hpp"
#include "velvary/local_web/server/docs.hpp"
#include "velvary/local_web/server/game_list.hpp"
#include "velvary/local_web/server/game_selection.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/host_lobby.hpp"
#include "velvary/local_web/server/onboarding.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/phone_files.hpp"
#include "velvary/local_web/server/pairing_link.hpp"
#include "velvary/local_web/server/qr.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/room_pickup.hpp"
#include "velvary/platform/lan_address.hpp"

#include <mutex>

namespace velvary::local_web {

// A query that does not parse to an object gives an empty map, and values that are not strings are
// left out.
PairingQuery pairing_query(std::string_view query) {
    PairingQuery out;
    const json::Value pairs = query_object(query);
    if (!pairs.is_object()) return out;
    for (const auto& [key, value] : pairs.as_object()) {
        if (value.is_string()) out.insert_or_assign(key, value.as_string());
    }
    return out;
}

// request is held by reference and read when the coroutine first runs, so the caller has to keep
// it alive until then. settings and log are taken by value because they are used after a
// suspension.
boost::asio::awaitable<WebResponse> serve_app_page(AppStateHandle state, const WebRequest& request, WebSettings settings,
                                                   WebLogger log) {
    // A phone sent here for a cloud seat that waits for one goes on to the
    // cloud's page with a pairing ticket.
    PairingQuery query = pairing_query(request.query());
    // The session is copied out inside with, so the pairing call below waits on its own copy.
    // Without cloud_bridge there is none, and the redirect is skipped.
    auto session = state->with([](AppState& s) { return s.cloud_bridge ? s.cloud_session : std::nullopt; });
    if (session && !query.empty()) {
        auto link = co_await seat_pairing_link(*session, std::move(query));
        if (link) {
            // 303 makes the phone fetch the new place with GET. When no link comes back, the
            // request goes on to the ordinary page.
            WebResponse redirect = empty_response(303);
            redirect.headers.emplace_back("location", *link);
            co_return redirect;
        }
    }
    auto studio = dev_studio_page(state, std::move(settings), std::move(log));
    if (auto dev = co_await std::move(studio)) co_return std::move(*dev);
    co_return content_response("text/html; charset=utf-8", std::string(app_page_html()));
}

Router local_web_router(AppStateHandle state, RouteOptions options) {
    // Filled in before the handlers below copy it, so they can call it without a check.
    if (!options.lan_base) options.lan_base = [] { return platform::lan_base_url(); };
    Router router;
    // Settings and log are copied into the handler, since options is gone once the router has been
    // returned.
    auto app_page = [state, settings = options.settings, log = options.log](const RouteCall& call) {
        return serve_app_page(state, call.request, settings, log);
    };
    // The development catalogue is on for the run when the folder was named at start-up.
    add_dev_catalog_routes(router, state,
                           DevCatalogRoutes{.enabled = options.settings.dev_catalog_dir.has_value(),
                                            .discovery = [](const protocol::PartySnapshot& party) {
                                                return discovery_state(party, std::nullopt);
                                            },
                                            .now = {}});
    for (const auto& asset : static_assets()) {
        // The two icons are registered here and the rest of the table further down, where the same
        // test skips them so that they are not added twice.
        if (asset.path == "/favicon.ico" || asset.path == "/apple-touch-icon.png") {
            // The handler keeps a reference to the asset, so the table behind static_assets has to
            // outlive the router.
            router.get(asset.path, [&asset](const RouteCall&) { return serve_static_asset(asset); });
        }
    }
    router.get_async("/studio", app_page);
    router.get("/docs", [](const RouteCall&) { return render_docs_page(""); });
    router.get("/docs/:page", [](const RouteCall& call) { return render_docs_page(call.params.get("page")); });
    router.get("/web/:asset", [](const RouteCall& call) { return serve_web_asset(call.params.get("asset")); });
    for (const auto& asset : static_assets()) {
        if (asset.path == "/favicon.ico" || asset.path == "/apple-touch-icon.png") continue;
        router.get(asset.path, [&asset](const RouteCall&) { return serve_static_asset(asset); });
    }
    router.get("/assets/characters/:theme",
               [](const RouteCall& call) { return serve_character_sprite(call.params.get("theme")); });
    router.get_async("/mobile", app_page);
    // The app page never looks at the session segment: whatever it holds,
    // even escapes that do not decode, the phone gets the page.
    router.get_async("/session/:session_id", app_page).unread_params("/session/:session_id");
    add_phone_screen_routes(router, state);
    // lan() is asked on each request, so a changed network address reaches the code without a
    // restart. The cache sits behind a shared pointer, so copies of the handler use the same one.
    router.get("/qr", [lan = options.lan_base, cache = std::make_shared<AppQrCache>()](const RouteCall&) {
        return cache->get(lan());
    });
    router.get("/qr/:session_id", [lan = options.lan_base](const RouteCall& call) {
        return session_qr_svg(lan(), call.params.get("session_id"));
    });
    add_room_routes(router, state, room_steering_routes());
    add_game_list_routes(router, state);
    add_player_link_routes(router, state, PlayerLinkRoutes{.assign_guest_name = daemon_guest_namer()});
    add_profile_routes(router, state, options.log);
    add_local_room_routes(router, state, LocalRoomRoutes{options.room_clock, options.log});
    add_room_pickup_routes(router, state, options.room_clock, options.log);
    add_host_lobby_routes(router, state, options.settings);
    add_onboarding_routes(router, state, onboarding_context(options.settings, options.log));
    router.get_async("/", app_page);
    // Either development folder is enough to add the layer; without both, requests do not pass
    // through it.
    if (options.settings.dev_catalog_dir || options.settings.dev_web_dir) {
        router.layer_async([state, settings = options.settings, log = options.log](const WebRequest& request) {
            return dev_web_layer(state, std::string(request.path()), settings, log);
        });
    }
    return router;
}

}  // namespace velvary::local_web
