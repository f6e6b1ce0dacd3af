#pragma once
// The cloud's one open request of a phone outside the room's network: a
// change of the running game's settings, a game command, or the next game
// or a playlist edit. Answers go back in the following poll bodies: a
// receipt {"id","ok","message"} for settings and commands, the request's
// id as "acknowledged" for a selection that went through.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/cloud_stages.hpp"
#include "velvary/local_web/server/live_control_task.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

inline constexpr std::string_view receipt_request_failed = "The request failed";
inline constexpr std::string_view receipt_not_linked = "Player is no longer linked to this room";
inline constexpr std::string_view receipt_settings_accepted =
    "Host accepted the settings. They take effect at the time specified by the game.";
inline constexpr std::chrono::seconds settings_relay_deadline{6};

struct RemoteRequestCalls {
    // Unix seconds; unset: the system clock.
    std::function<std::uint64_t()> now;
    // Unset: live_control_task.
    std::function<boost::asio::awaitable<LiveOutcome>(Selection, CloudSession, AppStateHandle)> live_control;
    // Unset: relay_settings_change.
    std::function<boost::asio::awaitable<std::expected<void, std::string>>(DaemonTarget, CloudSeat, protocol::PlayerId,
                                                                          std::optional<std::string>, Command)>
        settings;
    // Unset: apply_selection_async with edits through the playlist exchange.
    std::function<boost::asio::awaitable<bool>(AppStateHandle, Selection)> apply_selection;
    std::chrono::steady_clock::duration settings_deadline = settings_relay_deadline;
};

// {"id","ok","message"}
json::Value remote_receipt(std::string_view id, bool ok, std::string_view message);

// The seat is one of the cycle's seats and one the cloud reports a phone
// account linked to; all three fields compared.
bool seat_link_holds(const CloudSeat& seat, const CloudCycle& cycle);

// The stage: a finished game command's receipt, then the reply's selection.
boost::asio::awaitable<void> apply_remote_request(CloudSession session, AppStateHandle state,
                                                  RemoteRequestState& requests, const CloudCycle& cycle,
                                                  RemoteRequestCalls calls = {});

}  // namespace velvary::local_web
