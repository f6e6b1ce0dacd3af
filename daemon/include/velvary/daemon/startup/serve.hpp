#pragma once
// The serve loop: builds the one daemon state, launches the lobby, then
// waits on new connections, a 1-second tick and a 200-millisecond tick until
// the evening ends.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

#include "velvary/daemon/shell/state.hpp"
#include "velvary/platform/error.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

struct RestartHandOff {
    std::optional<HandOffPaths> paths;
    std::optional<protocol::PartyCarry> carried_party;
};

// How often the watchdog relaunches a lobby that speaks the lobby protocol.
inline constexpr std::uint8_t max_lobby_restarts = 3;

struct ServeOptions {
    Shelf shelf;
    std::optional<GameId> lobby;
    std::optional<RestartHandOff> restart;
    std::optional<PrewarmHandle> prewarm;
    // The installer's entry points; none keeps the state's null ones.
    std::shared_ptr<PlaytestInstaller> playtest_installer;
    std::shared_ptr<InstallTaskStarter> install_task_starter;
    // The key the web server was given; a fresh one when there is none.
    std::optional<OverlayKey> overlay_key;
    // What the environment said at start-up.
    DaemonConfig config;
    // Where background waits and blocking jobs run; the loop's own executor
    // when absent.
    std::optional<boost::asio::any_io_executor> background;
    // The loop's executor is run by this one thread alone: connections live
    // on it too, and their steps on the state run in place.
    bool one_thread = false;
    // Tests shorten the periods; the evening runs on 1 s and 200 ms.
    std::chrono::milliseconds presence_period{1000};
    std::chrono::milliseconds watch_period{200};
    // SIGTERM and SIGINT: each ends the evening like a quit, at the next
    // 200-millisecond pass.
    boost::asio::signal_set* stop_signals = nullptr;
};

// One 1-second pass under the state: presence time, then the onboarding
// file, then what both ask for.
void presence_pass(DaemonState& state, Clock::duration elapsed);

// One 200-millisecond pass under the state: true when the loop is to end
// with success, an error when the lobby cannot be inspected.
platform::Result<bool> watch_pass(DaemonState& state);

// Runs until `shutdown` is seen, a lobby without the lobby protocol is gone
// in desktop mode (success), or accepting fails for good (error).
boost::asio::awaitable<platform::Result<void>> serve_daemon(boost::asio::ip::tcp::acceptor acceptor,
                                                           ServeOptions options);

}  // namespace velvary::daemon
