/*
 * Lets a profile claim a seat: the route joins the profile id from the path with the checked body
 * into a SeatClaim, awaits the daemon client and turns its result into the response.
 */
#include "velvary/local_web/server/profile_join.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/room_api.hpp"

namespace velvary::local_web {

namespace {

boost::asio::awaitable<WebResponse> join_with_profile(AppStateHandle state, WebLogger log, const RouteCall& call) {
    auto request = read_body<JoinSessionRequest>(call.request.header("content-type"), call.request.body);
    if (!request) co_return refusal_response(request.error());
    // The id is copied into a string of its own because the claim is moved into the awaited call.
    SeatClaim claim{std::string(call.params.get("id")), request->link_revision, request->claim, request->seat};
    auto result = co_await daemon_client_with_timeout(std::move(state), std::move(claim), std::move(log));
    co_return claim_response(result);
}

}  // namespace

void add_profile_join_route(Router& router, const AppStateHandle& state, WebLogger log) {
    // The logger moves into the handler once and is copied for each request.
    router.post_async("/api/profiles/:id/join",
                      [state, log = std::move(log)](const RouteCall& call) { return join_with_profile(state, log, call); });
}

}  // namespace velvary::local_web
