#include "velvary/daemon/shell/playtest_installs.hpp"

#include <utility>

#include <boost/asio/post.hpp>

#include "velvary/catalog/load.hpp"
#include "velvary/installer/catalog_files.hpp"
#include "velvary/core/reducer.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/platform/own_platform.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view playtest_platform = platform::own_platform_key;

}  // namespace

void accept_playtest(Services& services, const core::PartyModel& party, const ClockSource& now, protocol::Playtest playtest) {
    auto read = catalog::CatalogEntry::from_json_value(playtest.entry);
    if (!read) {
        logging::warn("ignoring a playtest with an invalid catalogue entry", {logging::field("error", read.error().text())});
        return;
    }
    catalog::CatalogEntry entry = std::move(*read);
    const GameId id = entry.id;
    // A lobby is never replaced by a test build.
    if (id == "lobby" || party.lobby_game == id) return;
    const catalog::Download* download = entry.download_for(playtest_platform);
    if (!download) return;
    std::string key = playtest_build_key(download->sha256);

    auto record = services.playtests.find(id);
    if (!should_install_playtest(record == services.playtests.end() ? nullptr : &record->second, key, now())) return;
    auto holder = services.install_holder.lock();
    if (!holder) {
        // Only before the serve loop has started; nothing could finish the install.
        logging::warn("playtest install failed", {logging::field("game", id), logging::field("error", "daemon not serving")});
        return;
    }
    services.playtests.insert_or_assign(id, PlaytestRecord{key, std::nullopt});
    entry.tagline = playtest_tagline(playtest.versions);
    logging::info("installing a playtest build", {logging::field("game", id)});

    // The installer may call back from any thread; both go through the
    // strand, progress first, in the order it reported. They hold the state
    // only weakly, so it is never let go of on an installer's thread.
    std::weak_ptr<StateHolder> weak = holder;
    auto strand = holder->strand;
    auto progress = [weak, strand](protocol::InstallStatus status) {
        boost::asio::post(strand, [weak, status = std::move(status)]() mutable {
            if (auto held = weak.lock()) apply_install_status(held->state, std::move(status));
        });
    };
    auto done = [weak, strand, id, key](std::expected<InstalledPlaytest, std::string> outcome) {
        boost::asio::post(strand, [weak, id, key, outcome = std::move(outcome)]() mutable {
            if (auto held = weak.lock()) finish_playtest_install(held->state, id, key, std::move(outcome));
        });
    };
    auto installer = services.playtest_installer;
    installer->install(std::move(entry), id, std::move(key), std::move(progress), std::move(done));
}

void apply_install_status(DaemonState& state, protocol::InstallStatus status) {
    // A report is no request of the party's: straight to the reducer, so
    // none of dispatch's steps around a request runs for it.
    run_effects(state, core::apply_party_event(state.party, core::event::InstallProgress{std::move(status)}));
}

void finish_playtest_install(DaemonState& state, const GameId& game, const std::string& key,
                             std::expected<InstalledPlaytest, std::string> outcome) {
    auto record = state.services.playtests.find(game);
    // A newer build was announced meanwhile: that install decides.
    if (record == state.services.playtests.end() || record->second.sha256 != key) return;
    if (!outcome) {
        logging::warn("playtest install failed", {logging::field("game", game), logging::field("error", outcome.error())});
        record->second.failed_at = state.now();
        return;
    }
    protocol::GameMeta entry = shelf_entry_with_catalog_art(state.config, std::move(outcome->shelf_entry));
    // The shelf entry is the game's, whatever id the installer wrote, and
    // launches the build just installed.
    entry.id = game;
    entry.launch = outcome->launch;
    logging::info("playtest build joined the shelf", {logging::field("game", game)});
    put_installed_game_on_shelf(state, std::move(entry));
}

void put_installed_game_on_shelf(DaemonState& state, protocol::GameMeta entry) {
    if (entry.launch) state.processes.launch_specs.insert_or_assign(entry.id, *entry.launch);
    run_effects(state, core::upsert_library_game(state.party, std::move(entry)));
}

protocol::GameMeta shelf_entry_with_catalog_art(const DaemonConfig& config, protocol::GameMeta entry) {
    Shelf one{std::move(entry)};
    if (auto catalog = installer::load_catalog(config.catalog_dir, config.published_catalog)) {
        fill_shelf_art_from_catalog(one, *catalog);
    }
    return std::move(one.front());
}

void start_install_tasks(const SharedState& holder) {
    holder->state.services.install_holder = holder;
    if (holder->state.services.prewarm) start_background_install_task(holder);
}

void start_background_install_task(const SharedState& holder) {
    const DaemonConfig& config = holder->state.config;
    auto starter = holder->state.services.install_task_starter;
    starter->start(holder, config.install_dir, config.catalog_dir);
}

}  // namespace velvary::daemon
