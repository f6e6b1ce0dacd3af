#pragma once
// The HTTP/1 listener and its connections, on Boost.Beast. Peers off the
// loopback interface (phones on the LAN) get read and idle time limits on
// their requests; the host's own browser does not. A phone screen's
// WebSocket gets neither.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "velvary/local_web/server/cloud_bridge.hpp"
#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/onboarding.hpp"
#include "velvary/local_web/server/phone_presence.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/net/timeouts.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/local_web/server/web_routes.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/protocol/lan_address.hpp"

namespace velvary::net {
class HttpClient;
}

namespace velvary::local_web {

inline constexpr std::uint16_t default_web_port = protocol::web_port;

struct ConnectionLimits {
    // For peers off the loopback interface: idle between requests (and before
    // the first one), reading one request, writing one answer.
    net::Timeouts off_loopback{.idle = std::chrono::seconds(60), .read = std::chrono::seconds(30),
                               .write = std::chrono::seconds(30)};
    std::size_t body_limit = 2 * 1024 * 1024;
    // A phone screen's WebSocket has no idle or read limit: a screen that
    // only shows what the game sends says nothing for as long as the game
    // plays, and cutting it would tell the game the phone left. Off the
    // loopback interface a send toward it that takes longer than this ends
    // it, so a phone that stops reading still loses its link.
    std::chrono::steady_clock::duration phone_screen_send_bound = std::chrono::seconds(30);
    // Bytes queued toward one phone screen past which it is dropped.
    std::size_t phone_queue_bytes = 8 * 1024 * 1024;
    // Tests only: hold loopback peers to the limits of peers off it.
    bool limit_loopback = false;
};

// Binds 0.0.0.0 on that port (0: any free port), once, without retry.
std::expected<boost::asio::ip::tcp::acceptor, std::string> bind_web_listener(boost::asio::io_context& io,
                                                                              std::uint16_t port);

// Accepts and serves until the runtime stops.
boost::asio::awaitable<void> serve_web(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                       ConnectionLimits limits);

struct WebServerOptions {
    // Empty: no daemon, and no phone-screen relay or phone presence.
    std::string daemon_addr;
    // The daemon's overlay key, presented by every daemon link.
    std::string overlay_key;
    std::optional<json::Value> carried_web;
    // The port, the player memory, the cloud origin, the development
    // folders, the lobby and onboarding files, the catalogue.
    WebSettings settings;
    WebLogger log;
    std::function<std::string()> lan_base;  // unset: probe the LAN address
    ConnectionLimits limits;
    // Four: with two, a busy room's requests queue behind them (room reads
    // at 64 clients about 0.3x a minimal server's, with four about 0.5x);
    // past four, the phone relay's hops land on ever more threads and its
    // round trips slow down (at six, a third fewer with eight phones).
    unsigned threads = 4;
    // The phone presence task's clock; tests move it by hand.
    PresenceClock presence_clock = [] { return std::chrono::steady_clock::now(); };
    // The cloud bridge's timers; empty: the runtime's steady timers.
    std::shared_ptr<BridgeClock> cloud_clock;
};

// The web server with a runtime of its own; stops and joins on destruction.
class WebServerRuntime {
public:
    // Loads the player memory, builds the state, applies the carry, binds
    // and starts serving. A player memory that does not load or a bind
    // failure is logged at error level and nothing is served; the state is
    // still there for the daemon's restart.
    static std::unique_ptr<WebServerRuntime> start(WebServerOptions options);
    ~WebServerRuntime();

    AppStateHandle state() const { return state_; }
    boost::asio::io_context& io() { return io_; }
    // The bound port; none when the bind failed.
    std::optional<std::uint16_t> port() const { return port_; }

private:
    WebServerRuntime() = default;
    void run_threads(unsigned count);
    boost::asio::io_context io_;
    // The cloud's requests; stopped once the threads are joined.
    std::shared_ptr<net::HttpClient> http_;
    // The blocking pool: players.json, phone-screen and development files,
    // the browser opener; off the runtime's threads.
    std::shared_ptr<boost::asio::thread_pool> files_ = std::make_shared<boost::asio::thread_pool>(4);
    std::shared_ptr<MemoryWriter> memory_writer_;
    // The threads run before the first task is given to them.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    AppStateHandle state_;
    std::optional<std::uint16_t> port_;
    std::vector<std::jthread> threads_;
    OnboardingTasks onboarding_;
};

}  // namespace velvary::local_web
