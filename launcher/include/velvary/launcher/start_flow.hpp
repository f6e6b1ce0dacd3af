#pragma once
// The launcher's entry and start flow: argument checks, the package files,
// one instance per user, the data files, the daemon run and what its exit
// means.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "velvary/launcher/config.hpp"
#include "velvary/platform/owned_thread.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/lan_address.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;
namespace json = velvary::json;

inline constexpr std::uint16_t default_port = 7912;

struct StartOptions {
    std::uint16_t port = default_port;
    std::optional<std::string> game;
    bool choose_lobby = false;

    friend bool operator==(const StartOptions&, const StartOptions&) = default;
};

// A decimal port with an optional '+': the number reader's texts, and
// "Port must not be zero".
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// The arguments after the program name.
std::expected<StartOptions, std::string> read_start_options(std::span<const std::string> args);

std::expected<json::Value, std::string> read_json_value(std::string_view bytes);
// The string under "lobby" of an object.
std::optional<std::string> resume_lobby(const json::Value& value);

// Restarts with the party are limited: a daemon that keeps asking for one
// would otherwise be started for ever.
class RestartLimit {
public:
    static constexpr std::size_t max_restarts = 5;
    static constexpr std::chrono::seconds window{60};
    // Notes a restart; false when it would be the sixth within the window.
    bool allow(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> recent_;
};

inline constexpr std::string_view too_many_restarts = "Velvary restarted too often within a minute; stopping";

// What one process of the launcher keeps across calls of `run`.
struct Session {
    // Read once as the launcher starts.
    LauncherConfig config;
    fs::path executable;
    std::vector<std::string> args;
    // Set by the signal thread; a daemon that ends after it is not restarted.
    std::atomic<bool>* stop_requested = nullptr;
    // The running daemon's pid, for the signal thread to pass signals on.
    std::atomic<pid_t>* daemon_pid = nullptr;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    // Kept from the first call: a restart listens where the first start did.
    std::optional<std::uint16_t> first_port;
    RestartLimit restarts;
    // An update restart installed a new version for this launcher to start.
    bool new_version_pending = false;
    // The update thread and the cover reapers: stopped when the session
    // ends, whichever way the launcher goes.
    platform::OwnedThreads threads;
};

// One start: answers whether to start again, or the error that ends the launcher.
std::expected<bool, std::string> run(Session& session, bool restart);

int launcher_main(int argc, char** argv);

}  // namespace velvary::launcher
