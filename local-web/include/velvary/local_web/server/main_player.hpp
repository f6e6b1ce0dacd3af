#pragma once
// A joined phone's two choices for this computer: whether its profile is the
// main player, and whether it is remembered. Only for a profile bound to a
// player or holding a live profile session, and never with a cloud bridge.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

struct RoomClock;

// 204, 403 (neither bound nor in session), 404 (cloud bridge, unknown
// profile) or 500 (players.json not written, the memory as it was); the
// checks under the lock, the write awaited away from it.
boost::asio::awaitable<unsigned> set_main_player(AppStateHandle state, std::string profile_id, MainPlayer body,
                                                 std::uint64_t now);
boost::asio::awaitable<unsigned> set_remembered(AppStateHandle state, std::string profile_id, Remember body,
                                                std::uint64_t now);

void add_main_player_routes(Router& router, const AppStateHandle& state, const RoomClock& clock);

}  // namespace velvary::local_web
