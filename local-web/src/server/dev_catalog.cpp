#include "velvary/local_web/server/dev_catalog.hpp"

#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/web_messages.hpp"

namespace velvary::local_web {

namespace {

using Clock = std::chrono::steady_clock;

// The game right after the current one among those players queued.
bool queued_next(const protocol::PartySnapshot& party, std::string_view game) {
    const auto& playlist = party.playlist;
    const std::uint64_t next = playlist.current ? *playlist.current + 1 : 0;
    return playlist.queued > 0 && next < playlist.entries.size() && playlist.entries[next].game == game;
}

bool holds_seat(const protocol::PartySnapshot& party, const SeatedPlayer& player) {
    for (const auto& seat : party.seats) {
        if (seat.index != player.seat) continue;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id == player.id;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id == player.id;
        return false;
    }
    return false;
}

bool selectable(const json::Value& view, std::string_view game) {
    const json::Value* games = view.is_object() ? view.find("games") : nullptr;
    if (!games || !games->is_array()) return false;
    return is_game_selectable(games->as_array(), game);
}

}  // namespace

json::Result<json::Value> dev_catalog_room_json(SharedAppState& state, const protocol::PartySnapshot& party,
                                  std::string_view profile_id, const DiscoveryView& discovery) {
    auto seated = state.with([&](AppState& s) { return seated_player_for_link(s, party, profile_id); });
    json::Object answer;
    if (!seated) {
        answer.emplace_back("status", json::Value("none"));
        return json::Value(std::move(answer));
    }
    json::Value view;
    if (discovery) {
        auto shown = discovery(party);
        if (!shown) return std::unexpected(std::move(shown.error()));
        view = std::move(*shown);
    }
    answer.emplace_back("discovery", std::move(view));
    answer.emplace_back("fresh", json::Value(true));
    answer.emplace_back("players", json::Value(static_cast<std::uint64_t>(seated_player_count(party))));
    answer.emplace_back("room_code", json::Value("Local"));
    answer.emplace_back("status", json::Value("connected"));
    return json::Value(std::move(answer));
}

boost::asio::awaitable<bool> move_playlist_entry(DaemonTarget target, SeatedPlayer player,
                                                 std::string game, std::string request_id, std::uint64_t deadline,
                                                 DiscoveryView discovery, std::function<std::uint64_t()> now) {
    // The request id only names the page's request; the daemon has no use for it.
    (void)request_id;
    auto opened = co_await open_daemon_link(std::move(target));
    if (!opened) co_return false;
    DaemonLink& link = *opened->link;
    const bool may = holds_seat(opened->party, player) && now() < deadline && discovery &&
                     [&] {
                         auto view = discovery(opened->party);
                         return view && selectable(*view, game);
                     }();
    if (!may) {
        co_await link.close();
        co_return false;
    }
    const protocol::ClientMessage queue{protocol::client::QueueNext{game}};
    auto done = co_await send_and_await(
        link, queue,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            return state && queued_next(state->party, game);
        },
        AwaitRules{});
    if (done) {
        co_await link.close();
        co_return true;
    }
    if (done.error().end == ExchangeEnd::send_failed) link.abort();
    if (done.error().end == ExchangeEnd::refused) co_await link.close();
    co_return false;
}

namespace {

boost::asio::awaitable<WebResponse> dev_room(AppStateHandle state, DevCatalogRoutes routes, const RouteCall& call) {
    // The query is read first: one that cannot be read is refused as on
    // every route, the folder set or not.
    auto request = read_query<dev_catalog::Request>(call.request.query());
    if (!request) co_return refusal_response(request.error());
    if (!routes.enabled) co_return empty_response(404);
    auto party = co_await fetch_party(state);
    if (!party) co_return empty_response(party.error());
    auto answer = dev_catalog_room_json(*state, *party, request->profile, routes.discovery);
    if (!answer) co_return view_failure_response(answer.error());
    co_return json_answer(json::to_string(*answer));
}

boost::asio::awaitable<WebResponse> dev_next(AppStateHandle state, DevCatalogRoutes routes, const RouteCall& call) {
    auto request = read_body<dev_catalog::Request>(call.request.header("content-type"), call.request.body);
    if (!request) co_return refusal_response(request.error());
    if (!routes.enabled) co_return empty_response(404);
    auto party = co_await fetch_party(state);
    if (!party) co_return empty_response(party.error());
    auto seated = state->with([&](AppState& s) { return seated_player_for_link(s, *party, request->profile); });
    if (!seated) co_return empty_response(403);
    const std::uint64_t deadline = routes.now() + 30;
    if (routes.now() >= deadline) co_return empty_response(409);
    auto link = state->with([&](AppState& s) -> std::optional<DaemonTarget> {
        std::uint64_t revision = 0;
        if (auto at = s.link_revisions.find(seated->id); at != s.link_revisions.end()) revision = at->second;
        // Unlinked since the look-up: the request is no longer the player's.
        if (revision != seated->revision) return std::nullopt;
        return DaemonTarget{s.daemon_addr, s.overlay_key};
    });
    if (!link) co_return empty_response(409);
    auto done = co_await within(move_playlist_entry(std::move(*link), *seated, request->game, request->request_id,
                                                    deadline, routes.discovery, routes.now),
                                std::chrono::seconds(6));
    if (!done || !*done) co_return empty_response(409);
    co_return json_answer(R"({"selection":null})");
}

}  // namespace

void add_dev_catalog_routes(Router& router, const AppStateHandle& state, DevCatalogRoutes routes) {
    if (!routes.now) routes.now = unix_seconds_now;
    router.get_async("/api/dev-catalog/room", [state, routes](const RouteCall& call) { return dev_room(state, routes, call); });
    router.post_async("/api/dev-catalog/next", [state, routes](const RouteCall& call) { return dev_next(state, routes, call); });
}

}  // namespace velvary::local_web
