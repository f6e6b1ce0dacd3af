#pragma once
// A game command that a phone sent through the cloud: checked against the
// request's expiry and the seat's link, then carried out by the game command
// relay, or by an assistant turn when the game declares live control, each
// under its own deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/assistant_loop.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/command_relay.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

inline constexpr std::string_view live_missing_command = "Missing game command";
inline constexpr std::string_view live_request_expired = "Request expired";
inline constexpr std::string_view live_invalid_player = "Invalid player";
inline constexpr std::string_view live_link_changed = "Player link changed";
inline constexpr std::string_view live_game_too_slow = "The game did not answer in time";
inline constexpr std::string_view live_assistant_out_of_time = "The assistant ran out of time";
inline constexpr std::chrono::seconds live_relay_deadline{6};
// Kept back from the request's lifetime for the answer to reach the phone.
inline constexpr std::uint64_t live_assistant_margin = 10;

// Success or failure, each with its text for the player.
using LiveOutcome = std::expected<std::string, std::string>;

struct LiveControlOptions {
    // Unix seconds; unset: the system clock.
    std::function<std::uint64_t()> now;
    std::chrono::steady_clock::duration relay_deadline = live_relay_deadline;
    // Unset: the daemon's game command relay.
    std::function<boost::asio::awaitable<RelayOutcome>(CommandRelayRequest)> relay;
    // Unset: run_assistant_turn.
    std::function<boost::asio::awaitable<AssistantOutcome>(std::string mcp, std::string id, CloudSession)> assistant;
};

// The longest wait the steady clock's timers can be given, in whole seconds.
inline constexpr std::chrono::seconds longest_assistant_budget =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max());

// Whole seconds the assistant may take: from `start` to `expires`, less the
// margin, never below 0 nor above longest_assistant_budget.
std::chrono::seconds assistant_budget(std::uint64_t start, std::uint64_t expires);

boost::asio::awaitable<LiveOutcome> live_control_task(Selection selection, CloudSession session, AppStateHandle state,
                                                      LiveControlOptions options = {});

}  // namespace velvary::local_web
