#pragma once
// A joined phone's two choices for this computer: whether its profile is the
// main player, and whether it is remembered. Only for a profile bound to a
// player or holding a live profile session, and never with a cloud bridge.

#include <string_view>

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

struct RoomClock;

// 204, 403 (neither bound nor in session), 404 (cloud bridge, unknown
// profile) or 500 (players.json not written); all under the lock.
unsigned set_main_player(SharedAppState& state, std::string_view profile_id, const MainPlayer& body, std::uint64_t now);
unsigned set_remembered(SharedAppState& state, std::string_view profile_id, const Remember& body, std::uint64_t now);

void add_main_player_routes(Router& router, const AppStateHandle& state, const RoomClock& clock);

}  // namespace velvary::local_web
