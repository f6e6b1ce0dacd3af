#pragma once
// A phone joins the party with its profile (POST /api/profiles/:id/join):
// a new player, or the player it names brought in line with the profile,
// then the phone's profile bound to that player.

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velvary::local_web {

inline constexpr std::string_view unlinked_message =
    "This controller was unlinked. Scan its new QR code to sign in again.";
inline constexpr std::string_view already_signed_in_message =
    "You're already signed in on another character. Leave that one first, or use a different phone.";

// The exchange: a bare status (404 unknown profile or claimed player, 502
// daemon unreachable or gone, 504 no confirmation, 500 players.json not
// saved) or a JSON answer with `status`.
boost::asio::awaitable<WebResponse> daemon_client(AppStateHandle state, std::string profile_id,
                                                  JoinSessionRequest request);

// daemon_client within 6 seconds; 504 after that.
WebResponse daemon_client_with_timeout(const AppStateHandle& state, std::string profile_id, JoinSessionRequest request);

void add_profile_join_route(Router& router, const AppStateHandle& state);

}  // namespace velvary::local_web
