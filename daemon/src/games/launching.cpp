/*
 * Turns a launch spec into a running game process. check_launch answers whether a launch should
 * happen and starts nothing itself. start_launch makes a fresh token, has build_launch put
 * program, arguments and environment together, and spawns the result. The game receives the token
 * in VELVARY_TOKEN, while the caller gets the same token back with the child and the start time.
 */
#include "velvary/daemon/games/launching.hpp"

#include <array>
#include <stdexcept>
#include <system_error>

#include <openssl/crypto.h>

#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

namespace {

// Folds only A to Z, so the result does not depend on the locale; bytes of other letters have to
// be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Older entries of the same name are erased first, so the name appears once and the new value
// wins.
void set_variable(std::vector<std::pair<std::string, std::string>>& env, std::string name, std::string value) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
    env.emplace_back(std::move(name), std::move(value));
}

}  // namespace

std::string make_launch_token() {
    // From the kernel's generator: a guessable token would let any local
    // process pose as the game.
    return json::Uuid::random_v4().to_string();
}

// On Linux this link points to the running binary. If it cannot be read, games are started
// directly and get no foreground helper.
std::optional<fs::path> own_executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

LaunchContext launch_context_for(std::string listen_addr, std::optional<std::string> overlay_url) {
    return LaunchContext{std::move(listen_addr), own_executable_path(), std::move(overlay_url)};
}

// The value has to be exactly "1"; "true" or a missing variable both count as no.
bool lobby_spec_speaks_api(const std::optional<protocol::LaunchSpec>& spec) {
    if (!spec) return false;
    auto it = spec->env.find("VELVARY_LOBBY_API");
    return it != spec->env.end() && it->second == "1";
}

// A hidden launch runs the game through the daemon's own binary, so the path has to be known and
// its stem has to be velvary-daemon, in any case and with any extension. The lobby and batch files
// are started directly.
bool uses_hidden_launch(const protocol::LaunchSpec& spec, bool is_lobby, const std::optional<fs::path>& own_executable) {
    if (is_lobby) return false;
    const std::string extension = fs::path(spec.command).extension().string();
    if (equals_ignoring_ascii_case(extension, ".bat") || equals_ignoring_ascii_case(extension, ".cmd")) return false;
    if (!own_executable) return false;
    return equals_ignoring_ascii_case(own_executable->stem().string(), "velvary-daemon");
}

platform::SpawnOptions build_launch(const protocol::LaunchSpec& spec, std::string_view game, bool is_lobby,
                                    const std::string& token, const LaunchContext& context) {
    platform::SpawnOptions o;
    if (uses_hidden_launch(spec, is_lobby, context.own_executable)) {
        o.program = context.own_executable->string();
        // The command becomes an argument and the spec's arguments follow it, so `game -f` runs as
        // `velvary-daemon --launch-hidden game -f`.
        o.args = {"--launch-hidden", spec.command};
    } else {
        o.program = spec.command;
    }
    o.args.insert(o.args.end(), spec.args.begin(), spec.args.end());
    // The spec's variables go in first, so a spec that sets VELVARY_TOKEN or VELVARY_ADDR itself
    // is overruled by the calls below.
    for (const auto& [name, value] : spec.env) o.env.emplace_back(name, value);
    set_variable(o.env, "VELVARY", "1");
    set_variable(o.env, "VELVARY_ADDR", context.listen_addr);
    set_variable(o.env, "VELVARY_GAME_ID", std::string(game));
    set_variable(o.env, "VELVARY_TOKEN", token);
    if (spec.cwd) o.cwd = fs::path(*spec.cwd);
    if (context.own_executable) set_variable(o.env, "VELVARY_FOREGROUND_HELPER", context.own_executable->string());
    if (context.overlay_url) set_variable(o.env, "VELVARY_OVERLAY_URL", *context.overlay_url);
    // The daemon's own view of these must not leak into a game that lacks them.
    if (!context.own_executable) o.env_remove.emplace_back("VELVARY_FOREGROUND_HELPER");
    if (!context.overlay_url) o.env_remove.emplace_back("VELVARY_OVERLAY_URL");
    // Comes after the other variables are settled, so it works on the complete lists, including
    // what the spec brought along.
    withhold_overlay_key(o.env, o.env_remove);
    return o;
}

std::expected<PendingLaunch, platform::Error> start_launch(const protocol::LaunchSpec& spec, std::string_view game,
                                                           bool is_lobby, const LaunchContext& context,
                                                           Clock::time_point now) {
    std::string token = make_launch_token();
    auto child = platform::spawn(build_launch(spec, game, is_lobby, token, context));
    if (!child) {
        logging::warn("failed to launch", {logging::field("game", game), logging::field("command", spec.command),
                                            logging::field("error", child.error().describe())});
        // Without a child the token has no further use. OPENSSL_cleanse overwrites it in a way the
        // compiler does not drop, as it might with a plain memset before the string is destroyed.
        OPENSSL_cleanse(token.data(), token.size());
        return std::unexpected(child.error());
    }
    logging::info("launched game process", {logging::field("game", game), logging::field("command", spec.command)});
    return PendingLaunch{std::move(*child), std::move(token), now};
}

// The first fact that holds decides: a game that is connected and also marked as closed gives
// already_there. The spec is looked at last, so a game that just quit is not queued for
// installation either.
LaunchGate check_launch(std::string_view game, const LaunchFacts& facts) {
    if (facts.connected_or_pending) return LaunchGate::already_there;
    if (facts.quitting) {
        logging::info("not respawning a game that just quit", {logging::field("game", game)});
        return LaunchGate::just_quit;
    }
    if (facts.closed) {
        logging::info("leaving a game the party closed alone until they ask for it", {logging::field("game", game)});
        return LaunchGate::closed_by_party;
    }
    if (!facts.has_spec) {
        // Without prewarm there is no queue to ask. With it, this only returns the answer; moving
        // the game forward is left to the caller.
        if (!facts.prewarm) return LaunchGate::no_spec;
        logging::info("no launch spec yet \xe2\x80\x94 bumping the background prewarm queue",
                      {logging::field("game", game)});
        return LaunchGate::prioritize_install;
    }
    return LaunchGate::launch;
}

}  // namespace velvary::daemon
