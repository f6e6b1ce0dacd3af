#pragma once
// Steering the host's music from the party: a media command for the session
// that is playing, or a plain "play" for whichever session takes it. Both
// run detached; the music watcher sees their effect on its next poll.

#include <string>

#include "velvary/daemon/state.hpp"
#include "velvary/protocol/enums.hpp"

namespace velvary::daemon {

// The action for the media session whose source application is `source`.
void media_command_task(DaemonState& state, std::string source, protocol::MediaAction action);

// Asks the host's media sessions to play; when none does, the play key.
void resume_playback_task(DaemonState& state);

}  // namespace velvary::daemon
