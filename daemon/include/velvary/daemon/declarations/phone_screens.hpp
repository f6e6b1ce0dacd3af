#pragma once
// Phone screens: the checks of a game's declare_companion and the relay of
// companion_message and companion_presence between a game and the local web
// server. Steps and refusals as in declarations.hpp.
//
// A declared `root` is served by the web server to every device on the
// network, so beyond its form it must lie inside the game's own directory:
// the `cwd` of its launch spec, else the directory of its command. Both are
// compared after resolving symlinks; a root naming ".." is refused outright,
// and the resolved root is what gets stored and served.

#include "velvary/daemon/declarations/declarations.hpp"
#include "velvary/protocol/records/game.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::daemon {

struct PhoneScreenView {
    // The sender's launch spec (`launch_specs`); none: it may declare no root.
    const protocol::LaunchSpec* launch = nullptr;
    // What a relative `cwd` or command is taken against, as a launch does:
    // the daemon's own working directory.
    std::filesystem::path working_directory;
    // Whether `game_connections` holds the game.
    std::function<bool(const std::string&)> game_connected;
};

// Not empty, no leading "/" or "\", no ":", no segment (split at "/" and
// "\") that is exactly "..". Looks only at the text.
bool is_safe_relative_path(std::string_view text);

// The form of a root by the host's path rules (POSIX): begins with "/".
bool is_absolute_root(std::string_view text);

// The game's own directory, resolved: the launch spec's `cwd`, else the directory
// of its command. None for a bare program name found through PATH.
std::optional<std::filesystem::path> game_directory(const protocol::LaunchSpec& launch,
                                                    const std::filesystem::path& working_directory);

// The root resolved (symlinks followed as far as it exists), when it lies
// inside the game's directory; else the refusal text.
std::expected<std::string, std::string> resolve_phone_screen_root(std::string_view root,
                                                                  const protocol::LaunchSpec* launch,
                                                                  const std::filesystem::path& working_directory);

// declare_companion, companion_message and companion_presence.
std::expected<DeclarationSteps, std::string> decide_phone_screen(const protocol::ClientMessage& message,
                                                                 const ConnectionIdentity& sender,
                                                                 const PhoneScreenView& view);

}  // namespace velvary::daemon
