#pragma once
// The daemon's child processes: starting a game, watching launches that have
// not said hello, recording how a game ended badly, and letting go of
// children so that each one is still waited for. All of these run on the
// state's strand and never wait for a process themselves.

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velvary/core/effects.hpp"
#include "velvary/core/events.hpp"
#include "velvary/daemon/shell/dispatch.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// A launch still without its hello after this long is given up.
inline constexpr std::chrono::seconds hello_deadline{600};

inline constexpr std::string_view not_respawning_text = "not respawning a game that just quit";

// Starts the game from its launch spec with the handshake variables and
// records it as a pending launch. A game already pending or running is left
// alone.
std::expected<void, std::string> launch_game(DaemonState& state, const GameId& game);

void watch_game_process(DaemonState& state);
void record_game_issue(DaemonState& state, const GameId& game, protocol::GameIssueKind kind);
void kill_all_games(Processes& processes, const boost::asio::any_io_executor& executor);
// Hands the child to a task of its own that closes its input and reaps it.
void await_game_exit(const boost::asio::any_io_executor& executor, platform::Child child);

// The whole launch of a game (or the lobby) on the daemon state: the gate,
// the prewarm nudge, the spawn with the handshake, and on success a pending
// launch; a program that cannot start becomes the game issue
// `failed_to_start`. Call on the state's strand.
void launch_game_process(DaemonState& state, const GameId& game);

}  // namespace velvary::daemon
