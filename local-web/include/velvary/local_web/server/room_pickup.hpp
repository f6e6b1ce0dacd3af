#pragma once
// The party lobby on the host screen hands a waiting phone's join to a
// player who already sits in the room. Only this PC may ask: the lobby
// runs here, and a pickup from anywhere else would let a phone on the LAN
// take over somebody's player.

#include <optional>
#include <string>
#include <string_view>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::local_web {

inline constexpr std::string_view local_pickup_header = "x-velvary-local-pickup";
inline constexpr std::string_view swap_header = "x-velvary-swap";

struct RoomPickup {
    PeerAddress peer;
    std::optional<std::string_view> host;          // the Host header
    std::optional<std::string_view> local_pickup;  // x-velvary-local-pickup
    std::optional<std::string_view> swap;          // x-velvary-swap
    std::string pending;                           // the pending join's id
    protocol::PlayerId player;
};

// A bare status: 403 (not from this PC, or without the pickup header), 409
// (the player is bound, or the claim was refused), 410 (no such pending
// join, or it expired), 204 once the seat is claimed, or the claim's own
// status (504 after 6 seconds). With a cloud session the pickup is the
// cloud's (cloud_pickup's status); a cloud bridge without one answers 503.
// A swap ("1") unbinds the player and raises its link revision first, and
// that stays whatever follows.
boost::asio::awaitable<unsigned> relay_room_pickup(AppStateHandle state, RoomPickup pickup, RoomClock clock = {},
                                                  WebLogger log = {});

// The pickup of a pending join of the local room. The join is taken out
// while the claim runs and put back when it does not succeed.
boost::asio::awaitable<unsigned> local_pickup(AppStateHandle state, std::string pending, protocol::PlayerId player,
                                             RoomClock clock = {}, WebLogger log = {});

// POST /api/room-pickup/:pending/:player.
void add_room_pickup_routes(Router& router, const AppStateHandle& state, RoomClock clock = {}, WebLogger log = {});

}  // namespace velvary::local_web
