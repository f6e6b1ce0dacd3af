/*
 * Reads the gamepads in two ways: a polling pass that also plays queued rumble, and a loop that
 * waits for the back button. A pass returns the full frame next to a filtered copy, and lists the
 * controllers when they differ from those last listed. Events are drained before the pads are
 * read.
 */
#include "velvary/daemon/devices/controller_poll.hpp"

#include <string_view>

#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace {

std::string_view pad_event_kind_name(platform::PadEventKind kind) {
    switch (kind) {
        case platform::PadEventKind::added: return "added";
        case platform::PadEventKind::removed: return "removed";
        case platform::PadEventKind::pressed: return "pressed";
        case platform::PadEventKind::released: return "released";
    }
    return "unknown";
}

}  // namespace

ControllerPoller::ControllerPoller(platform::Gamepads& pads, std::shared_ptr<RumbleQueue> rumble)
    : pads_(pads), rumble_(std::move(rumble)) {}

ControllerPass ControllerPoller::poll() {
    ControllerPass pass;
    pads_.drain_events();
    if (rumble_) {
        for (const auto& request : rumble_->drain()) {
            // A request that fails leaves its error in the pass, and the remaining requests are
            // still played.
            if (auto error = player_.play(pads_, request)) {
                pass.rumble_errors.push_back(std::move(*error));
            }
        }
    }
    for (const auto& reading : pads_.connected()) {
        pass.frame.push_back(platform::encode_pad(reading));
    }
    // tokens_ is replaced together with the report, so a change is announced once and not on each
    // later pass.
    if (platform::controllers_changed(tokens_, pass.frame)) {
        tokens_.clear();
        for (const auto& pad : pass.frame) {
            tokens_.push_back(pad.controller);
        }
        pass.devices_changed = tokens_;
    }
    // The filter gets its own copy, so pass.frame stays as it was encoded.
    pass.for_games = pass.frame;
    filter_.apply(pass.for_games);
    return pass;
}

// Blocks the calling thread until stop returns true or on_back returns false. An empty stop is
// allowed; then only on_back can end the loop.
void watch_back_presses(platform::Gamepads& pads, const std::function<bool()>& on_back,
                        const std::function<bool()>& stop) {
    for (;;) {
        if (stop && stop()) {
            return;
        }
        // The wait is limited to 100 ms so that stop is asked again even while no pad sends
        // anything.
        auto event = pads.next_event(std::chrono::milliseconds{100});
        if (event && event->kind == platform::PadEventKind::pressed && event->button == platform::PadButton::back) {
            if (!on_back()) {
                return;
            }
        }
        // After the press was handed on, so that a reader of the log knows
        // it has gone ahead of anything later.
        if (event) {
            if (event->kind == platform::PadEventKind::pressed || event->kind == platform::PadEventKind::released) {
                logging::debug("launcher-watch: pad event", {logging::field("kind", pad_event_kind_name(event->kind)),
                                                             logging::field("button", platform::pad_button_name(event->button))});
            } else {
                logging::debug("launcher-watch: pad event", {logging::field("kind", pad_event_kind_name(event->kind))});
            }
        }
    }
}

}  // namespace velvary::daemon
