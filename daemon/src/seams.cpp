/*
 * Gives fixed answers for the daemon's outer services: there is no player store, the web server
 * call only logs, and opening the recovery page fails with a message. The four hooks at the end
 * leave the state alone.
 */
#include "velvary/daemon/seams.hpp"

#include "velvary/daemon/logging.hpp"

namespace velvary::daemon {

std::optional<PlayerStore> open_player_store() {
    logging::info("player store unavailable; the evening runs without saving");
    return std::nullopt;
}

// Only whether carried state was present is logged, not its content.
void start_web_server(const std::string& listen_addr, const OverlayKey&, std::optional<json::Value> carried_web) {
    logging::info("local web server not available in this build",
                  {logging::field("daemon", listen_addr), logging::field("carried_state", carried_web.has_value())});
}

std::expected<void, std::string> open_recovery_page() {
    return std::unexpected(std::string("no browser opener on this host"));
}

void watch_update_readiness(DaemonState&) {}
void try_unattended_update(DaemonState&) {}
void on_focus_change(DaemonState&) {}
void poll_onboarding_file(DaemonState&) {}

}  // namespace velvary::daemon
