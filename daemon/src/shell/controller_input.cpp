/*
 * Runs the lobby's controller input from a device thread to the games and the party. The thread
 * polls the pads and posts each pass to the state's strand, where the frame is sent to the
 * subscribed games and then mapped to party events through `dispatch`. The strand handlers and the
 * thread share one `InputLink`: its backlog count lets a slow state skip mapping while frames
 * still go out, and its subscriber list is brought up to date after each mapping. The rumble queue
 * is placed in the state before the thread starts, and the thread closes it on its way out.
 */
#include "velvary/daemon/shell/controller_input.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>


#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "velvary/core/events.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/devices/controller_poll.hpp"
#include "velvary/daemon/devices/device_notes.hpp"
#include "velvary/daemon/devices/device_records.hpp"
#include "velvary/daemon/devices/device_threads.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

void FrameSubscribers::replace(std::vector<ConnectionOutbox> list) {
    std::unique_lock lock(mutex);
    outboxes = std::move(list);
}

// Returns a copy so the caller can send without holding the lock; a `replace` in the meantime does
// not disturb its loop, which may still reach an outbox just taken off the list.
std::vector<ConnectionOutbox> FrameSubscribers::copy() {
    std::shared_lock lock(mutex);
    return outboxes;
}

std::string controller_frame_text(std::span<const platform::EncodedPad> frame) {
    return protocol::server_message_to_json(protocol::server::ControllerFrame{controller_states(frame)});
}

void send_controller_frame(std::span<const platform::EncodedPad> frame, std::span<const ConnectionOutbox> outboxes) {
    // The JSON is built once per call and shared by all the outboxes, however many games listen.
    auto text = std::make_shared<const std::string>(controller_frame_text(frame));
    for (const auto& outbox : outboxes) {
        if (!outbox.closed()) outbox.send_shared(text);
    }
}

std::vector<ConnectionOutbox> game_connection_outboxes(const Connections& connections) {
    std::vector<ConnectionOutbox> out;
    out.reserve(connections.game_connections.size());
    // Keeps the map's iteration order, which `same_subscribers` relies on when it compares the
    // list entry by entry.
    for (const auto& [game, outbox] : connections.game_connections) out.push_back(outbox);
    return out;
}

void LobbyInputMapper::map_input_to_action(DaemonState& state, std::span<const platform::EncodedPad> frame) {
    const InputInstant now = state.now();
    // `newly` runs parallel to `frame`: entry i holds the fresh presses of pad i, and the loop
    // below indexes both with the same i.
    const std::vector<std::uint32_t> newly = presses_.step(frame);

    if (first_back_press(newly)) {
        const bool open = core::build_party_snapshot(state.party).overlay_open;
        // A Back press may already have opened the overlay through the lobby's own request, which
        // `dispatch` stamps in `overlay_opened_at`. The overlay then reads as open here, and the
        // stamp is what lets this press be told from one meant to close it.
        switch (back_toggle(open, state.devices.overlay_opened_at, now)) {
            case OverlayToggle::open: dispatch(state, core::event::OverlayOpened{}); break;
            case OverlayToggle::close: dispatch(state, core::event::OverlayClosed{}); break;
            case OverlayToggle::none: break;
        }
        // The stamp serves one Back press at most, whatever the toggle decided; a later press is
        // judged without it.
        state.devices.overlay_opened_at.reset();
    }

    for (std::size_t i = 0; i < frame.size(); ++i) {
        const platform::EncodedPad& pad = frame[i];
        if ((newly[i] & platform::seating_bits) != 0) {
            // Built anew for each pad with a seating press, since the toggle above or an earlier
            // pad may have changed the party. If two pads press in one frame, the second is judged
            // against the party the first one left.
            auto snapshot = core::build_party_snapshot(state.party);
            if (seating_press(newly[i], snapshot.overlay_open, snapshot.active_session.has_value())) {
                seat(state, pad.controller);
            }
        }
        // Reported after seating, so a pad that was just seated sends its input event with the
        // binding already made.
        if (activity_.should_report(pad, now)) {
            dispatch(state, core::event::ControllerInput{std::nullopt, std::nullopt, pad.controller});
        }
    }
}

// Binds the controller to the player that `choose_seating` names, or adds a player and binds to
// that one. Joining takes two events, because the new player's id is known only from the first
// one's outcome.
void LobbyInputMapper::seat(DaemonState& state, const std::string& controller) {
    auto before = core::build_party_snapshot(state.party);
    SeatingChoice choice = choose_seating(seat_views(before.seats), controller);
    if (choice.kind == SeatingChoice::Kind::bind && choice.player) {
        dispatch(state, core::event::BindController{*choice.player, controller});
        return;
    }
    if (choice.kind != SeatingChoice::Kind::join) return;
    auto joined = dispatch(state, core::event::JoinParty{new_player_name(before.players.size()), std::nullopt,
                                                         std::nullopt, std::nullopt, {}})
                      .joined;
    // A join that produced no player leaves the controller unbound.
    if (joined) dispatch(state, core::event::BindController{*joined, controller});
}

// ---------------------------------------------------------------- threads

namespace {

// What the thread and the state's steps share.
struct InputLink {
    FrameSubscribers subscribers;
    // Frames posted to the state and not yet taken.
    std::atomic<int> backlog{0};
    // Touched only on the state's strand.
    LobbyInputMapper mapper;
    // The last frame sent to the games and its text: a pad left alone gives
    // the same frame pass after pass, and its text is queued again as it is.
    std::vector<platform::EncodedPad> sent_frame;
    // Null until the first send, so even an empty first frame, which equals the empty
    // `sent_frame`, gets its text written.
    net::SharedText sent_text;
};

// Sends the games' frame of this pass, writing its text only when it differs
// from the last one's.
void send_games_frame(InputLink& link, std::vector<platform::EncodedPad> frame) {
    if (!link.sent_text || frame != link.sent_frame) {
        // The text is written before the frame is moved into `sent_frame`, as the moved-from
        // vector can no longer be read.
        link.sent_text = std::make_shared<const std::string>(controller_frame_text(frame));
        link.sent_frame = std::move(frame);
    }
    for (const auto& outbox : link.subscribers.copy()) {
        if (!outbox.closed()) outbox.send_shared(link.sent_text);
    }
}

// True when the list holds the outboxes of exactly these connections, in
// their order.
bool same_subscribers(const std::vector<ConnectionOutbox>& list, const Connections& connections) {
    // Equal sizes are what keep `it` within the list in the loop below.
    if (list.size() != connections.game_connections.size()) return false;
    auto it = list.begin();
    for (const auto& [game, outbox] : connections.game_connections) {
        if (!it->same_queue(outbox)) return false;
        ++it;
    }
    return true;
}

// The subscriber list follows the game connections; it is replaced only
// when they changed.
void follow_game_connections(FrameSubscribers& subscribers, const Connections& connections) {
    {
        // The shared lock ends with this block: `replace` locks the same mutex exclusively and
        // would deadlock if it were still held.
        std::shared_lock lock(subscribers.mutex);
        if (same_subscribers(subscribers.outboxes, connections)) return;
    }
    subscribers.replace(game_connection_outboxes(connections));
}

std::string token_list(const std::vector<std::string>& tokens) {
    return fmt::format("[{}]", fmt::join(tokens, ","));
}

void lobby_input_thread(const std::stop_token& stop, SharedState shared, std::shared_ptr<InputLink> link,
                        std::shared_ptr<RumbleQueue> rumble, DaemonConfig config) {
    auto pads = open_configured_gamepads(config, log_device_notes(std::string(lobby_input_target)));
    if (!pads) {
        logging::log(spdlog::level::warn, lobby_input_target, "runtime controller input unavailable",
                     {logging::field("error", pads.error())});
        rumble->close();
        return;
    }
    ControllerPoller poller(**pads, rumble);
    while (!stop.stop_requested()) {
        ControllerPass pass = poller.poll();
        for (const auto& error : pass.rumble_errors) {
            logging::log(spdlog::level::debug, lobby_input_target, "rumble not played", {logging::field("error", error)});
        }
        if (pass.devices_changed) {
            logging::log(spdlog::level::info, lobby_input_target, "runtime controller devices changed",
                         {logging::field("controllers", token_list(*pass.devices_changed))});
        }
        // A stop that came during the poll ends the loop before another frame is posted.
        if (stop.stop_requested()) break;
        // One hand-over per pass: the frame goes to the games from the state's
        // thread, where their outboxes live, and the mapping follows it there.
        // Every frame is sent; the mapping is skipped while the state is behind.
        const bool map = link->backlog.load() < frame_backlog;
        // Only this thread counts up and the strand only counts down, so the count cannot pass
        // `frame_backlog` between the test and the increment.
        if (map) ++link->backlog;
        StateHolder* holder = shared.get();
        boost::asio::post(holder->strand, [shared, link, map, for_games = std::move(pass.for_games),
                                           frame = std::move(pass.frame)]() mutable {
            send_games_frame(*link, std::move(for_games));
            if (!map) return;
            --link->backlog;
            DaemonState& state = shared->state;
            link->mapper.map_input_to_action(state, frame);
            // A game that has just connected receives frames from the next pass on; passes that
            // skip the mapping leave the list as it was.
            follow_game_connections(link->subscribers, state.connections);
        });
        if (!wait_unless_stopped(stop, input_poll_period)) break;
    }
    rumble->close();
    // The lists hold outboxes: let their writers finish.
    link->subscribers.replace({});
}

}  // namespace

void start_lobby_input(const SharedState& shared) {
    if (shared->state.config.no_controllers) return;
    auto rumble = std::make_shared<RumbleQueue>();
    shared->state.devices.rumble = rumble;
    auto link = std::make_shared<InputLink>();
    // Starts out as the error for a device thread owner that is already gone, so the check at the
    // end covers that case and a failed start alike.
    std::expected<void, std::string> started = std::unexpected(std::string("the serve loop has ended"));
    if (auto devices = shared->devices.lock()) {
        // The config is copied here, so the thread does not read it from the state while the
        // strand works on it.
        started = devices->start("lobby-input", [shared, link, rumble, config = shared->state.config](std::stop_token stop) {
            lobby_input_thread(stop, shared, link, rumble, config);
        });
    }
    if (!started) {
        logging::log(spdlog::level::warn, lobby_input_target, "could not spawn runtime input",
                     {logging::field("error", started.error())});
    }
}

}  // namespace velvary::daemon
