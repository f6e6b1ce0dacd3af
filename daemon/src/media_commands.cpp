/*
 * Both media tasks write the same debug line and return, leaving the state and the requested
 * action untouched.
 */
#include "velvary/daemon/media_commands.hpp"

#include "velvary/daemon/logging.hpp"

namespace velvary::daemon {

void media_command_task(DaemonState&, std::string, protocol::MediaAction) {
    logging::debug("media commands not available in this build");
}

void resume_playback_task(DaemonState&) { logging::debug("media commands not available in this build"); }

}  // namespace velvary::daemon
