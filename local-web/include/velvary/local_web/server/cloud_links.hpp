#pragma once
// Bookkeeping of the phones linked through the cloud lobby service: which
// player sits where, retiring the links the cloud no longer reports, the
// players left without any link, and the cloud connection's WebSocket
// address. The callers hold the web state's lock while these run.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/player.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::local_web {

// A phone linked through the cloud is bound under this prefix and its account id.
inline constexpr std::string_view cloud_link_prefix = "cloud_";

// The seats of people, in order, with each player's link revision.
std::vector<CloudSeat> cloud_seats(std::span<const protocol::Seat> seats, const AppState& state);

// Removes the cloud bindings whose account no update reports and raises the
// link revision of their players, unless an update still seats the player
// at that very revision. One id per retired binding.
std::vector<protocol::PlayerId> retire_stale_cloud_links(AppState& state, std::span<const Update> updates);

// The given players, sorted and without repeats, that are still in the
// party but have no binding left and are not phone players.
std::vector<protocol::PlayerId> orphaned_cloud_players(std::vector<protocol::PlayerId> players, const AppState& state,
                                                       std::span<const protocol::PlayerId> party_players);

// "https://" becomes "wss://", "http://" becomes "ws://"; the path is appended.
std::string websocket_url(std::string_view base, std::string_view path);

}  // namespace velvary::local_web
