#pragma once
// The restart and onboarding rules on the daemon's records: each reads what
// the rule needs and writes the outcome back; the steps on the whole state
// add the broadcast or the effects a change calls for.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// The same steps on the records they read, for the serve loop's 200 ms pass
// and the client messages. `foreground_path` is the canonical image path of
// the foreground window's process (look_at_foreground), none without one.
// Returns whether the ready update changed; the caller broadcasts it.
bool watch_update_readiness_of(RestartState& restarts, const ClockSource& now);
bool host_between_games(const core::PartyModel& party, const Processes& processes,
                        const std::optional<std::filesystem::path>& foreground_path);
std::expected<void, std::string> restart_into_update(RestartState& restarts, const core::PartyModel& party,
                                                     const Processes& processes, const RoomLog& room_log,
                                                     const std::optional<std::filesystem::path>& foreground_path);
void try_unattended_update_of(RestartState& restarts, const core::PartyModel& party, const Processes& processes,
                              const RoomLog& room_log, const ClockSource& now,
                              const std::optional<std::filesystem::path>& foreground_path);
// The 1-second onboarding poll; returns whether the notice changed, which
// the caller runs as StateChanged through the effects.
bool poll_onboarding_file_of(RestartState& restarts, const std::filesystem::path& file);

// Reloads the lobby list from the lobby configuration; a change is stored
// and broadcast. Nothing without a configuration.
void refresh_lobbies(DaemonState& state);
// The switch to another lobby, asked for by the lobby or an overlay.
std::expected<void, std::string> switch_lobby_of(DaemonState& state, const std::string& lobby);

// The 200-millisecond step of the update rule that needs more than the rule
// itself: the foreground's program.
void try_unattended_update(RestartState& restarts, const core::PartyModel& party, const Processes& processes,
                           const RoomLog& room_log, const Devices& devices, const ClockSource& now);

}  // namespace velvary::daemon
