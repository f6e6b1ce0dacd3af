#pragma once
// What the cloud's poll reply holds for the daemon rather than the web
// server: where the player store's drives live, and the playtest builds to
// offer. Each goes to the daemon on a short link of its own, and only when
// it differs from what the daemon was last given (playtests also once the
// last delivery is more than 300 seconds old).

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/cloud_stages.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds playtests_refresh{300};

// Opens a daemon link, sends the message as one text frame and closes the
// link; true when the send went through.
boost::asio::awaitable<bool> send_once_to_daemon(AppStateHandle state, protocol::ClientMessage message);

struct DeliveryCalls {
    // Unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Unset: send_once_to_daemon.
    std::function<boost::asio::awaitable<bool>(AppStateHandle, protocol::ClientMessage)> send;
};

// The stage: the drives first, then the playtests.
boost::asio::awaitable<void> deliver_drives_and_playtests(CloudSession session, AppStateHandle state,
                                                          DeliveryState& delivery, const CloudCycle& cycle,
                                                          DeliveryCalls calls = {});

}  // namespace velvary::local_web
