#pragma once
// The restart and onboarding rules on the daemon state: each reads what the
// rule needs from the state's records and writes the outcome back, with the
// broadcast or the effects a change calls for.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// The same steps on the daemon state, for the serve loop's 200 ms pass and
// the client messages. `foreground_path` is the canonical image path of the
// foreground window's process (look_at_foreground), none without one.
void watch_update_readiness_of(DaemonState& state);
bool host_between_games(const core::PartyModel& party, const Processes& processes,
                        const std::optional<std::filesystem::path>& foreground_path);
std::expected<void, std::string> restart_into_update(DaemonState& state,
                                                     const std::optional<std::filesystem::path>& foreground_path);
void try_unattended_update_of(DaemonState& state, const std::optional<std::filesystem::path>& foreground_path);
// The 1-second onboarding poll; a change runs StateChanged through the effects.
void poll_onboarding_file_of(DaemonState& state, const std::filesystem::path& file);

// Reloads the lobby list from the lobby configuration; a change is stored
// and broadcast. Nothing without a configuration.
void refresh_lobbies(DaemonState& state);
// The switch to another lobby, asked for by the lobby or an overlay.
std::expected<void, std::string> switch_lobby_of(DaemonState& state, const std::string& lobby);

// The 200-millisecond and 1-second steps of the update and onboarding rules
// that need more than the rule itself: the foreground's program, the file.
void try_unattended_update(DaemonState& state);
void poll_onboarding_file(DaemonState& state);

}  // namespace velvary::daemon
