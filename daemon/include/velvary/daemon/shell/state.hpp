#pragma once
// The one record of everything the daemon knows about the evening. It lives
// on one strand: every step (a message, a tick, a process check) runs there
// to completion, queues outgoing texts on outboxes and only signals
// processes, so nothing under it waits for the network or a child.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "velvary/core/model.hpp"
#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/daemon/games/focus_rules.hpp"
#include "velvary/daemon/games/lobby_list.hpp"
#include "velvary/daemon/games/playtests.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/daemon/services/player_store.hpp"
#include "velvary/daemon/shell/room_log.hpp"
#include "velvary/platform/media_sessions.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::daemon {

using GameId = std::string;
using Clock = std::chrono::steady_clock;
// The monotonic clock of the timers; tests put in their own.
using ClockSource = std::function<Clock::time_point()>;

struct PendingLaunch {
    platform::Child child;
    // Handed to the process as VELVARY_TOKEN; never logged.
    std::string token;
    Clock::time_point started;
};

// The installer's background queue (present means prewarming is on).
struct PrewarmHandle {
    // Moves a game to the front of what the installer has not started yet.
    // The installer is not built, so both calls do nothing for now.
    void prioritize(const std::string& game) const;
    // Reorders the queue for this many players.
    void set_party_size(std::uint8_t players) const;
};

struct DaemonState {
    core::PartyModel party;
    RoomLog room_log;
    std::string listen_addr;
    std::vector<protocol::LobbyChoice> lobbies;
    std::optional<std::string> store_agent;
    std::optional<GameId> quitting_game;
    std::optional<std::string> onboarding_error;
    std::optional<std::string> dismissed_onboarding_error;
    std::optional<GameId> lobby_game;
    std::optional<std::string> lobby_token;
    WaitingGameWatch waiting_game_watch;
    std::optional<HandOffPaths> hand_off_paths;
    std::optional<std::string> update_ready;
    FocusWatch focus_watch;
    std::optional<Clock::time_point> overlay_opened_at;
    std::optional<Clock::time_point> update_file_read_at;
    std::optional<Clock::time_point> idle_since;
    std::unordered_map<GameId, ConnectionOutbox> game_connections;
    std::unordered_map<std::uint64_t, ConnectionOutbox> overlay_connections;
    std::unordered_map<GameId, protocol::LaunchSpec> launch_specs;
    std::unordered_map<GameId, PendingLaunch> pending_launches;
    std::unordered_map<GameId, platform::Child> running_games;
    std::unordered_set<GameId> closed_games;
    std::unordered_set<GameId> stopping_games;
    std::unordered_map<GameId, protocol::GameIssueKind> game_issues;
    std::unordered_set<GameId> lobby_connections;
    std::unordered_map<GameId, protocol::CompanionScreen> companions;
    std::unordered_map<GameId, protocol::GameCommands> game_commands;
    std::unordered_map<GameId, protocol::GameActions> game_actions;
    std::map<std::string, std::map<GameId, protocol::SettingValues>> stored_player_settings;
    std::uint64_t next_connection_id = 0;
    std::optional<PrewarmHandle> prewarm;
    std::optional<std::uint8_t> prewarm_party_size = 0;
    bool desktop_mode = false;
    bool lobby_api = false;
    bool shutdown = false;
    bool lobby_recovery = false;
    std::uint8_t lobby_restarts = 0;

    // Playtests and installs: the latest announced build per game, the
    // installer's two entry points (null ones until it is linked in), and the
    // state's own holder, from which install tasks take their reference.
    std::unordered_map<GameId, PlaytestRecord> playtests;
    std::shared_ptr<PlaytestInstaller> playtest_installer = std::make_shared<NullPlaytestInstaller>();
    std::shared_ptr<InstallTaskStarter> install_task_starter = std::make_shared<NullInstallTaskStarter>();
    std::weak_ptr<StateHolder> install_holder;

    // Effects: the player store (none: nothing is saved).
    std::optional<PlayerStore> player_store;

    // Restarts, lobby switches and the focus watch.
    std::optional<LobbyConfig> lobby_config;
    // Who owns the foreground window; sees none unless a test names a file.
    std::shared_ptr<platform::ForegroundProbe> foreground_probe = platform::foreground_probe_from_environment();
    // Host music: the media sessions the watcher and the media commands use
    // (made on first use when the watcher did not start).
    std::shared_ptr<platform::MediaSessions> media_sessions;

    // Proves an overlay is the daemon's own web server.
    OverlayKey overlay_key = OverlayKey::random();

    // Not part of the evening: where background waits run, and the clock.
    boost::asio::any_io_executor executor;
    ClockSource now = [] { return Clock::now(); };

    DaemonState(Shelf shelf, std::string listen_addr, std::optional<PrewarmHandle> prewarm,
                boost::asio::any_io_executor executor);
};

class DeviceThreads;

// The record behind its strand, shared by every task that needs the party.
struct StateHolder {
    // A strand: every step on the state runs here.
    boost::asio::any_io_executor strand;
    DaemonState state;
    // The serve loop's device threads; gone once the loop has ended.
    std::weak_ptr<DeviceThreads> devices;

    StateHolder(boost::asio::any_io_executor s, Shelf shelf, std::string listen_addr,
                std::optional<PrewarmHandle> prewarm)
        : strand(s), state(std::move(shelf), std::move(listen_addr), std::move(prewarm), s) {}
};

using SharedState = std::shared_ptr<StateHolder>;

// Now, for the room log: the state's monotonic clock and the system clock.
RoomLogNow room_log_now(const DaemonState& state);

// The full snapshot every overlay is sent: the party's own record completed
// with what only the daemon knows.
protocol::PartySnapshot daemon_snapshot(const DaemonState& state);

}  // namespace velvary::daemon
