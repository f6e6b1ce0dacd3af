#include "velvary/local_web/server/room_pickup.hpp"

#include <algorithm>

#include "velvary/local_web/server/cloud_seats.hpp"
#include "velvary/local_web/server/host_guard.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/seat_claim.hpp"

namespace velvary::local_web {

namespace {

// The party's fetch, then the cloud's own time limit, with room to spare:
// the pickup always finishes within it.
constexpr auto cloud_pickup_budget = std::chrono::seconds(3) + daemon_welcome_wait + cloud_request_timeout +
                                     std::chrono::seconds(2);

bool is_bound(const AppState& s, const protocol::PlayerId& player) {
    return std::any_of(s.bindings.begin(), s.bindings.end(), [&](const auto& entry) { return entry.second == player; });
}

}  // namespace

boost::asio::awaitable<unsigned> local_pickup(AppStateHandle state, std::string pending, protocol::PlayerId player,
                                             RoomClock clock, WebLogger log) {
    struct Taken {
        std::string profile_id;
        PendingJoin join;
        std::uint64_t revision = 0;
    };
    const std::uint64_t now = clock.now();
    unsigned refused = 0;
    auto taken = state->with([&](AppState& s) -> std::optional<Taken> {
        if (is_bound(s, player)) {
            refused = 409;
            return std::nullopt;
        }
        auto at = std::find_if(s.pending_joins.begin(), s.pending_joins.end(), [&](const auto& entry) {
            return entry.second.id == pending && entry.second.expires > now;
        });
        if (at == s.pending_joins.end()) {
            refused = 410;
            return std::nullopt;
        }
        Taken t{at->first, at->second, 0};
        s.pending_joins.erase(at);
        if (auto rev = s.link_revisions.find(player); rev != s.link_revisions.end()) t.revision = rev->second;
        return t;
    });
    if (!taken) co_return refused;

    // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
    SeatClaim claim{taken->profile_id, taken->revision, player, std::nullopt};
    ClaimResult result = co_await daemon_client_with_timeout(state, std::move(claim), log);
    if (result.claimed()) co_return 204;
    // Whatever the profile holds by now gives way to the join it had.
    state->with([&](AppState& s) { s.pending_joins.insert_or_assign(taken->profile_id, taken->join); });
    co_return result.answer ? 409 : result.status;
}

boost::asio::awaitable<unsigned> relay_room_pickup(AppStateHandle state, RoomPickup pickup, RoomClock clock,
                                                  WebLogger log) {
    // The lobby page on this PC is the only caller; a loopback Host keeps a
    // page of another site whose name points at 127.0.0.1 out as well.
    if (!host_guard(HostGuardInput{pickup.peer.address, pickup.host, pickup.local_pickup}, Marker::required)) {
        co_return 403;
    }
    const bool swap = pickup.swap == std::optional<std::string_view>("1");
    auto [cloud, session] = state->with([&](AppState& s) {
        if (swap) {
            std::erase_if(s.bindings, [&](const auto& entry) { return entry.second == pickup.player; });
            ++s.link_revisions[pickup.player];
        }
        return std::pair{s.cloud_bridge, s.cloud_session};
    });
    // Through the cloud the waiting joins are the cloud's: the pickup goes
    // there, and nowhere when the room has no link to it.
    if (session) {
        auto done = co_await within(cloud_pickup(*session, state, pickup.pending, pickup.player), cloud_pickup_budget);
        co_return done.value_or(504u);
    }
    if (cloud) co_return 503;
    co_return co_await local_pickup(std::move(state), pickup.pending, pickup.player, std::move(clock), std::move(log));
}

namespace {

boost::asio::awaitable<WebResponse> pickup_route(AppStateHandle state, RoomClock clock, WebLogger log,
                                                 const RouteCall& call) {
    auto player = json::Uuid::parse(call.params.get("player"));
    if (!player) {
        co_return WebResponse{400, {{"content-type", "text/plain; charset=utf-8"}}, "Invalid URL: " + player.error()};
    }
    const WebRequest& request = call.request;
    RoomPickup pickup{request.peer,
                      request.header("host"),
                      request.header(local_pickup_header),
                      request.header(swap_header),
                      std::string(call.params.get("pending")),
                      *player};
    const unsigned status = co_await relay_room_pickup(std::move(state), std::move(pickup), std::move(clock), std::move(log));
    co_return empty_response(status);
}

}  // namespace

void add_room_pickup_routes(Router& router, const AppStateHandle& state, RoomClock clock, WebLogger log) {
    router.post_async("/api/room-pickup/:pending/:player",
                      [state, clock, log](const RouteCall& call) { return pickup_route(state, clock, log, call); });
}

}  // namespace velvary::local_web
