#pragma once
// Where the host's companions join the daemon: the player store, the local
// web server, the update and onboarding polls, the focus watch and the
// recovery page. Each does nothing yet beyond what is written here, and the
// daemon runs without them.

#include <expected>
#include <optional>
#include <string>

#include "velvary/daemon/services/player_store.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::daemon {

// The player store; nothing means the evening runs without saving.
std::optional<PlayerStore> open_player_store();

// Starts the local web server for this listen address with the carried state.
void start_web_server(const std::string& listen_addr, const OverlayKey& key, std::optional<json::Value> carried_web);

// Opens the lobby-recovery page in the browser.
std::expected<void, std::string> open_recovery_page();

// The 200-millisecond and 1-second steps that belong to the restart, update,
// onboarding and focus rules.
void watch_update_readiness(DaemonState& state);
void try_unattended_update(DaemonState& state);
void on_focus_change(DaemonState& state);
void poll_onboarding_file(DaemonState& state);

}  // namespace velvary::daemon
