#pragma once
// The connections of the evening: every admitted game, lobby and overlay
// with the outbox its replies go on, and the key overlays prove themselves with.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/daemon/common/clock.hpp"

namespace velvary::daemon {

struct Connections {
    std::unordered_map<GameId, ConnectionOutbox> game_connections;
    std::unordered_map<std::uint64_t, ConnectionOutbox> overlay_connections;
    // The game connections that said hello as a lobby.
    std::unordered_set<GameId> lobby_connections;
    std::uint64_t next_connection_id = 0;
    // Proves an overlay is the daemon's own web server.
    OverlayKey overlay_key = OverlayKey::random();
};

}  // namespace velvary::daemon
