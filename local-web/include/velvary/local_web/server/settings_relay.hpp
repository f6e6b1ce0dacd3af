#pragma once
// Carries one change of a game's match settings from a seated player to the
// daemon on a link of its own and waits until the daemon confirms it. The
// seat and the session are checked in the daemon's own snapshot first.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/room_requests.hpp"
#include "velvary/local_web/server/room_api.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::local_web {

inline constexpr std::string_view host_unavailable = "Host unavailable";
inline constexpr std::string_view host_disconnected = "Host disconnected";
inline constexpr std::string_view host_did_not_reply = "Host did not reply";
inline constexpr std::string_view player_changed_seat = "Player left or changed seat";
inline constexpr std::string_view game_not_running = "That game is no longer running";
inline constexpr std::string_view host_left_before_confirming = "Host disconnected before confirming settings";
inline constexpr std::string_view host_confirmation_timed_out = "Host confirmation timed out";

// What a person reads when a room link could not be opened.
std::string_view room_link_failure_text(RoomLinkFailure failure);

// Success, or the text for people (the daemon's own text when it refused).
// No deadline beyond the welcome wait: callers bound it and drop it.
boost::asio::awaitable<std::expected<void, std::string>> relay_settings_change(DaemonTarget target, CloudSeat seat,
                                                                               protocol::PlayerId player,
                                                                               std::optional<std::string> game,
                                                                               Command command);

}  // namespace velvary::local_web
