#pragma once
// The one record of everything the daemon knows about the evening, in one
// record per concern. It lives on one strand: every step (a message, a tick,
// a process check) runs there to completion, queues outgoing texts on
// outboxes and only signals processes, so nothing under it waits for the
// network or a child. Functions take the narrowest record they need.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "velvary/core/model.hpp"
#include "velvary/daemon/connections/connections.hpp"
#include "velvary/daemon/declarations/declared.hpp"
#include "velvary/daemon/devices/devices.hpp"
#include "velvary/daemon/games/lobby.hpp"
#include "velvary/daemon/games/processes.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/restarts/restart_state.hpp"
#include "velvary/daemon/services/services.hpp"
#include "velvary/daemon/common/clock.hpp"
#include "velvary/daemon/shell/room_log.hpp"
#include "velvary/daemon/shell/snapshot_text.hpp"
#include "velvary/daemon/config/config.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::daemon {

struct DaemonState {
    core::PartyModel party;
    RoomLog room_log;
    std::string listen_addr;
    Connections connections;
    Processes processes;
    Lobby lobby;
    RestartState restarts;
    Declared declared;
    Devices devices;
    Services services;
    // The last texts of the broadcast snapshot, reused where unchanged.
    SnapshotTexts snapshot_texts;

    // What the environment said at start-up.
    DaemonConfig config;

    // Not part of the evening: where background waits run, and the clock.
    boost::asio::any_io_executor executor;
    ClockSource now = [] { return Clock::now(); };

    DaemonState(Shelf shelf, std::string listen_addr, std::optional<PrewarmHandle> prewarm,
                boost::asio::any_io_executor executor, DaemonConfig config = {});
};

class DeviceThreads;

// The record behind its strand, shared by every task that needs the party.
struct StateHolder {
    // A strand: every step on the state runs here.
    boost::asio::any_io_executor strand;
    DaemonState state;
    // Set when one thread alone runs the strand's executor: a task already
    // on it runs its steps in place.
    std::thread::id state_thread;
    // The serve loop's device threads; gone once the loop has ended.
    std::weak_ptr<DeviceThreads> devices;

    StateHolder(boost::asio::any_io_executor s, Shelf shelf, std::string listen_addr,
                std::optional<PrewarmHandle> prewarm, DaemonConfig config = {})
        : strand(s), state(std::move(shelf), std::move(listen_addr), std::move(prewarm), s, std::move(config)) {}
};

using SharedState = std::shared_ptr<StateHolder>;

// Now, for the room log: the state's monotonic clock and the system clock.
RoomLogNow room_log_now(const ClockSource& now);

// The full snapshot every overlay is sent: the party's own record completed
// with what only the daemon knows.
protocol::PartySnapshot daemon_snapshot(const DaemonState& state);
// Adds what only the daemon knows to the party's own snapshot.
void complete_daemon_snapshot(const DaemonState& state, protocol::PartySnapshot& snapshot);

}  // namespace velvary::daemon
