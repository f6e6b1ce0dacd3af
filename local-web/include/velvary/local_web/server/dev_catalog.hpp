#pragma once
// The development catalogue's two routes: while VELVARY_DEV_CATALOG_DIR is
// set, the locally served game-discovery page asks here how the room stands
// and asks for a game to be played next. Each reads its query or body first
// (refused as on every route when it cannot be read), then answers 404
// without the folder.

#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

#include <functional>
#include <string>

namespace velvary::local_web {

// The room's discovery view of a party (its "games" say which may be picked).
using DiscoveryView = std::function<json::Result<json::Value>(const protocol::PartySnapshot&)>;

struct DevCatalogRoutes {
    bool enabled = false;  // VELVARY_DEV_CATALOG_DIR was set at start-up
    // Unset: the view is null, and no game is selectable.
    DiscoveryView discovery;
    std::function<std::uint64_t()> now;  // Unix seconds; unset: the system clock
};

// The answer of GET /api/dev-catalog/room for a snapshot: the seated view,
// or {"status":"none"} (takes the lock for the look-up).
json::Result<json::Value> dev_catalog_room_json(SharedAppState& state, const protocol::PartySnapshot& party,
                                  std::string_view profile_id, const DiscoveryView& discovery);

// Asks the daemon to play the game next when the player still holds that
// seat and the discovery view lists the game as selectable; done once a
// party shows it queued next. Not done on an error answer or a lost link.
boost::asio::awaitable<bool> move_playlist_entry(DaemonTarget target, SeatedPlayer player,
                                                 std::string game, std::string request_id, std::uint64_t deadline,
                                                 DiscoveryView discovery, std::function<std::uint64_t()> now);

void add_dev_catalog_routes(Router& router, const AppStateHandle& state, DevCatalogRoutes routes);

}  // namespace velvary::local_web
