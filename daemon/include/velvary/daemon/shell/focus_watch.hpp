#pragma once
// The focus watch on the daemon state: five times a second it looks at who
// owns the foreground window, pauses the running game that lost it, resumes
// it when it is back, and starts a ready waiting game the party switched to.

#include <filesystem>
#include <optional>
#include <string>

#include "velvary/daemon/games/focus_rules.hpp"
#include "velvary/daemon/games/screen_owner.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// The canonical image path of the foreground window's process, none when
// there is no window or the path cannot be resolved.
std::optional<std::filesystem::path> foreground_canonical_path(const Devices& devices);

// One look of the watch (the 200-millisecond pass): dispatches OverlayOpened,
// OverlayClosed or RequestStart as the rules decide.
void watch_focus(DaemonState& state);

}  // namespace velvary::daemon
