#pragma once
// The lobby's controller input in the running daemon: the "lobby-input"
// thread that polls the pads every 16 ms, sends every game connection a
// `controller_frame` and plays rumble, and the steps on the state that turn
// the raw frames into party events (overlay toggle, seating, activity).

#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "velvary/daemon/devices/controller_rules.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/platform/controllers.hpp"

namespace velvary::daemon {

inline constexpr std::chrono::milliseconds input_poll_period{16};
// Frames waiting for the state; more are dropped, never queued.
inline constexpr int frame_backlog = 2;

// The outboxes the input thread sends frames to; the state's steps replace
// the list, the thread only copies it.
struct FrameSubscribers {
    std::shared_mutex mutex;
    std::vector<ConnectionOutbox> outboxes;

    void replace(std::vector<ConnectionOutbox> list);
    std::vector<ConnectionOutbox> copy();
};

// The `controller_frame` text for these pads.
std::string controller_frame_text(std::span<const platform::EncodedPad> frame);
// Writes the frame once and queues the text to every open outbox.
void send_controller_frame(std::span<const platform::EncodedPad> frame, std::span<const ConnectionOutbox> outboxes);

// What the state does with each raw frame: the Back toggle, seating and
// activity, dispatched as the daemon's own events.
class LobbyInputMapper {
public:
    void map_input_to_action(DaemonState& state, std::span<const platform::EncodedPad> frame);

private:
    void seat(DaemonState& state, const std::string& controller);

    PressTracker presses_;
    ActivityTracker activity_;
};

// The outboxes of every game and lobby connection.
std::vector<ConnectionOutbox> game_connection_outboxes(const Connections& connections);

// Starts the thread (one of the serve loop's device threads) and its steps
// on the state and returns at once. Callers set `lobby_api` first and start
// it once; with VELVARY_TEST_NO_CONTROLLERS set nothing starts.
void start_lobby_input(const SharedState& shared);

}  // namespace velvary::daemon
