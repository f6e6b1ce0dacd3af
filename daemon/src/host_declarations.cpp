/*
 * Receives host actions and carries none of them out: each handler ignores its arguments and
 * writes a debug line with the action's name. The state stays as it was, and nothing is sent
 * through the outboxes.
 */
#include "velvary/daemon/host_actions.hpp"
#include "velvary/daemon/logging.hpp"

namespace velvary::daemon {

void carry_out_player_store_drives(DaemonState&, host::PlayerStoreDrives) {
    logging::debug("host action not carried out", {logging::field("action", "player_store_drives")});
}

void carry_out_playtests(DaemonState&, host::Playtests) {
    logging::debug("host action not carried out", {logging::field("action", "playtests")});
}

void carry_out_declaration(DaemonState&, const ConnectionIdentity&, const ConnectionOutbox&, host::Declaration) {
    // Declarations appear in the log as game_commands, so search for that name.
    logging::debug("host action not carried out", {logging::field("action", "game_commands")});
}

void carry_out_phone_screen(DaemonState&, const ConnectionIdentity&, const ConnectionOutbox&, host::PhoneScreen) {
    logging::debug("host action not carried out", {logging::field("action", "phone_screen")});
}

}  // namespace velvary::daemon
