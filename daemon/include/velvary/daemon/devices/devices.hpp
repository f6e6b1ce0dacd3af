#pragma once
// The host's devices as the evening uses them: the foreground window and the
// focus watch on it, the media sessions, and the overlay's last opening for
// the controllers' Back toggle.

#include <memory>
#include <optional>

#include "velvary/daemon/games/focus_rules.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"
#include "velvary/daemon/common/clock.hpp"
#include "velvary/platform/foreground.hpp"
#include "velvary/platform/media_sessions.hpp"

namespace velvary::daemon {

struct Devices {
    FocusWatch focus_watch;
    WaitingGameWatch waiting_game_watch;
    // Who owns the foreground window; sees none unless a test names a file.
    std::shared_ptr<platform::ForegroundProbe> foreground_probe;
    // Host music: the media sessions the watcher and the media commands use
    // (made on first use when the watcher did not start).
    std::shared_ptr<platform::MediaSessions> media_sessions;
    std::optional<Clock::time_point> overlay_opened_at;
    // Where rumble requests go to the thread that owns the controllers; none
    // until the lobby's controller input has started.
    std::shared_ptr<RumbleQueue> rumble;
};

}  // namespace velvary::daemon
