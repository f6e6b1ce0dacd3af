#pragma once
// The profile table's routes: a phone stores its profile and reads it back,
// joins the party with it and asks where it stands in the room. Profile
// texts are never logged.

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

#include <string>
#include <string_view>

namespace velvary::local_web {

// 200, application/json, the compact text.
WebResponse json_answer(std::string text);

// POST /api/profiles: stores the profile, refreshing the remembered copy
// first when players.json has one (500 when that save fails, nothing changed).
boost::asio::awaitable<WebResponse> store_profile(AppStateHandle state, const WebRequest& request);
// GET /api/profiles/:id
WebResponse lookup_profile(SharedAppState& state, std::string_view id);

void add_profile_routes(Router& router, const AppStateHandle& state, WebLogger log);

}  // namespace velvary::local_web
