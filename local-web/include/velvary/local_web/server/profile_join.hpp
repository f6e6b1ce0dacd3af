#pragma once
// A phone joins the party with its profile (POST /api/profiles/:id/join):
// a new player, or the player it names (or the one on the seat it names)
// brought in line with the profile, then the profile bound to that player.

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velvary::local_web {

// The route hands the body to claim_seat under its 6-second deadline.
void add_profile_join_route(Router& router, const AppStateHandle& state, WebLogger log);

}  // namespace velvary::local_web
