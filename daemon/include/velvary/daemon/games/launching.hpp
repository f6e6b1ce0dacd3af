#pragma once
// Starting a game's process (or the lobby's) with the environment handshake
// through which it finds the daemon and proves, in its hello, that it is the
// process the daemon launched.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/daemon/common/clock.hpp"
#include "velvary/daemon/games/processes.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::daemon {

// A fresh random version-4 UUID, 36 lower-case characters with hyphens,
// from the system's cryptographic generator. A per-launch secret: never log it.
std::string make_launch_token();

// What every launch takes from the daemon itself.
struct LaunchContext {
    // The listen address as text, handed over as VELVARY_ADDR.
    std::string listen_addr;
    // The daemon's own executable: the hidden-launch wrapper and the
    // foreground helper. None when it cannot be determined.
    std::optional<std::filesystem::path> own_executable;
    // The daemon's own VELVARY_OVERLAY_URL, passed on to games.
    std::optional<std::string> overlay_url;
};

// The target of /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> own_executable_path();
// VELVARY_OVERLAY_URL of this process, when set and valid UTF-8.
LaunchContext launch_context_for(std::string listen_addr, std::optional<std::string> overlay_url);

// Whether a lobby's launch spec asks for the lobby protocol: its env sets
// VELVARY_LOBBY_API to exactly "1".
bool lobby_spec_speaks_api(const std::optional<protocol::LaunchSpec>& spec);

// Whether the game goes through "--launch-hidden": not the lobby, not a
// .bat/.cmd script, and only when the own executable is velvary-daemon.
bool uses_hidden_launch(const protocol::LaunchSpec& spec, bool is_lobby,
                        const std::optional<std::filesystem::path>& own_executable);

// The process settings of one launch: the launch spec's program and arguments
// (behind the wrapper when it is used), its env, then the handshake
// variables over it, its working directory; standard streams inherited and
// the overlay key withheld.
platform::SpawnOptions build_launch(const protocol::LaunchSpec& spec, std::string_view game, bool is_lobby,
                                    const std::string& token, const LaunchContext& context);

// Spawns the launch with a fresh token (the child is killed when its handle is dropped) and logs it ("launched game process"
// or "failed to launch"). On failure the caller records the game issue
// `failed_to_start`; the error is returned for that.
std::expected<PendingLaunch, platform::Error> start_launch(const protocol::LaunchSpec& spec, std::string_view game,
                                                           bool is_lobby, const LaunchContext& context,
                                                           Clock::time_point now = Clock::now());

// What a launch request comes to before any process is started.
enum class LaunchGate {
    launch,
    // Connected or pending already: nothing, no log line.
    already_there,
    // The game whose end is being dispatched.
    just_quit,
    // Closed by the party (or failed to start) until asked for again.
    closed_by_party,
    // No launch spec yet, prewarming on: move it to the front of the installs.
    prioritize_install,
    // No launch spec and no prewarming: nothing, no log line.
    no_spec,
};

struct LaunchFacts {
    bool connected_or_pending = false;
    bool quitting = false;
    bool closed = false;
    bool has_spec = false;
    bool prewarm = false;
};

// Decides the gate and writes its log line, if it has one.
LaunchGate check_launch(std::string_view game, const LaunchFacts& facts);


}  // namespace velvary::daemon
