#pragma once
// The daemon's side of installs. Announced test builds are recorded and
// handed to the installer; its progress reports reach the party's install
// list and a finished build joins the shelf under the game's id, replacing a
// released version for the rest of the evening. The background install task
// of catalogue games is started here too. Every function below runs on the
// state's strand; the installer itself runs off it.

#include <expected>
#include <filesystem>
#include <string>

#include "velvary/daemon/games/playtests.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/install.hpp"

namespace velvary::daemon {

// One announced build: skipped when it is not a valid catalogue entry (a
// warning), is a lobby, has no download for this host's platform, or is the recorded build
// and not a failure at least a minute old; otherwise recorded as running and
// handed to `services.playtest_installer`.
void accept_playtest(Services& services, const core::PartyModel& party, const ClockSource& now, protocol::Playtest playtest);

// One install report into the party, without dispatch's bookkeeping.
void apply_install_status(DaemonState& state, protocol::InstallStatus status);

// An installed game joins the shelf: its launch spec (when it has one) for
// the launches, its entry in the party's library in place of the one with
// its id, and that shelf update's own effects. It goes through no reducer
// step: the install report that comes with it is the event whose after-step
// tells the games of the party once.
void put_installed_game_on_shelf(DaemonState& state, protocol::GameMeta entry);

// The end of the install of build `key` of `game`. Nothing happens when the
// game's recorded build is another one by now.
void finish_playtest_install(DaemonState& state, const GameId& game, const std::string& key,
                             std::expected<InstalledPlaytest, std::string> outcome);

// The entry with its missing or empty art taken from the catalogue, loaded
// afresh; an unreadable catalogue fills nothing.
protocol::GameMeta shelf_entry_with_catalog_art(const DaemonConfig& config, protocol::GameMeta entry);

// Called once by the serve loop after a carried party is restored: keeps the
// holder for the install tasks and, when prewarming runs (the installer
// reports on its install-status channel then), starts the background install
// task.
void start_install_tasks(const SharedState& holder);

// Resolves both directories and hands them with the holder to
// `state.services.install_task_starter`.
void start_background_install_task(const SharedState& holder);

}  // namespace velvary::daemon
