#pragma once
// One pass of the lobby's controller-input thread, apart from where its
// frames go: bring the pads up to date, play queued rumble, read every pad,
// notice device changes and filter a copy for games. And the launcher
// watch's wait for Back presses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velvary/daemon/devices/rumble_queue.hpp"
#include "velvary/platform/controllers.hpp"

namespace velvary::daemon {

struct ControllerPass {
    // Every connected pad in the layer's order, for the lobby's own logic.
    std::vector<platform::EncodedPad> frame;
    // The same with Back and first-sight A hidden, for games.
    std::vector<platform::EncodedPad> for_games;
    // The new token list, when it differs from the previous pass's.
    std::optional<std::vector<std::string>> devices_changed;
    // The layer's error for each rumble that could not be played.
    std::vector<std::string> rumble_errors;
};

class ControllerPoller {
public:
    ControllerPoller(platform::Gamepads& pads, std::shared_ptr<RumbleQueue> rumble);

    ControllerPass poll();

private:
    platform::Gamepads& pads_;
    std::shared_ptr<RumbleQueue> rumble_;
    platform::RumblePlayer player_;
    platform::GameFrameFilter filter_;
    std::vector<std::string> tokens_;
};

// Waits for pad events for as long as it takes and calls `on_back` for each
// press of Back on any pad (a held button is one press). Returns when
// `on_back` answers false (its receiver has gone), or when `stop` answers
// true; it is asked between short waits.
void watch_back_presses(platform::Gamepads& pads, const std::function<bool()>& on_back,
                        const std::function<bool()>& stop = {});

}  // namespace velvary::daemon
