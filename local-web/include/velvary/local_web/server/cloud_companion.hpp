#pragma once
// The running game's phone screen for phones that reach the room through
// the cloud: while a game with a declared phone screen runs, its bundle goes
// up to the cloud over one WebSocket, and the screen's messages travel that
// socket between the phones on the cloud side and the game.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/cloud_replies.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

inline constexpr std::string_view companion_path = "/v1/lobbies/companion";
inline constexpr std::size_t cloud_companion_connections = 32;
inline constexpr std::size_t cloud_companion_queue = 128;
inline constexpr std::chrono::seconds cloud_companion_pause{2};
inline constexpr std::chrono::seconds cloud_companion_connect{10};
// How long one frame to the cloud may take: a cloud that keeps the link and
// stops reading loses it then, and the phones' registrations with it.
inline constexpr std::chrono::seconds cloud_companion_send_wait{10};

// A header value a request can carry: no control character but tab, no DEL.
bool is_header_value(std::string_view value);

struct CloudCompanionOptions {
    // Between attempts, and between checks that the game still runs.
    std::chrono::steady_clock::duration pause = cloud_companion_pause;
    std::chrono::steady_clock::duration connect_timeout = cloud_companion_connect;
    std::chrono::steady_clock::duration send_wait = cloud_companion_send_wait;
};

// Runs until the runtime stops.
boost::asio::awaitable<void> cloud_companion_task(CloudSession session, AppStateHandle state,
                                                  CloudCompanionOptions options = {});

}  // namespace velvary::local_web
