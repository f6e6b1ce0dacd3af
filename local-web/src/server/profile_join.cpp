#include "velvary/local_web/server/profile_join.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/profile_routes.hpp"

namespace velvary::local_web {

void add_profile_join_route(Router& router, const AppStateHandle& state) {
    router.post("/api/profiles/:id/join", [state](const RouteCall& call) {
        auto request = read_body<JoinSessionRequest>(call.request.header("content-type"), call.request.body);
        if (!request) return refusal_answer(request.error());
        SeatClaim claim{std::string(call.params.get("id")), request->link_revision, request->claim, request->seat};
        return claim_response(daemon_client_with_timeout(state, std::move(claim)));
    });
}

}  // namespace velvary::local_web
