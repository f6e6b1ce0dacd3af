/*
 * Takes an announced test build from its catalogue entry to a shelf game that can be launched.
 * accept_playtest filters the announcement, writes the build's key into state.playtests and starts
 * the installer. The installer's reports are posted to the holder's strand, where
 * finish_playtest_install compares the key again before it changes the launch specs or the
 * library. accept_playtest gets no further than a warning until start_install_tasks has stored the
 * holder.
 */
#include "velvary/daemon/games/playtest_installs.hpp"

#include <cstdlib>
#include <utility>

#include <boost/asio/post.hpp>

#include "velvary/catalog/load.hpp"
#include "velvary/core/reducer.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/daemon/games/games.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/daemon/shell/logging.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view playtest_platform = "windows";

}  // namespace

// The first variable that is set wins: VELVARY_INSTALL_DIR is used as it stands, while APPDATA
// gets .velvary/games appended. With neither, the path is relative to the working directory.
fs::path resolve_install_dir() {
    if (const char* dir = std::getenv("VELVARY_INSTALL_DIR")) return fs::path(dir);
    if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / ".velvary" / "games";
    return fs::path(".velvary") / "games";
}

void accept_playtest(DaemonState& state, protocol::Playtest playtest) {
    auto read = catalog::CatalogEntry::from_json_value(playtest.entry);
    if (!read) {
        logging::warn("ignoring a playtest with an invalid catalogue entry", {logging::field("error", read.error().text())});
        return;
    }
    catalog::CatalogEntry entry = std::move(*read);
    const GameId id = entry.id;
    // A lobby is never replaced by a test build.
    if (id == "lobby" || state.lobby_game == id) return;
    // An entry with no download for this platform is dropped without a log line, and no record is
    // kept for it.
    const catalog::Download* download = entry.download_for(playtest_platform);
    if (!download) return;
    std::string key = playtest_build_key(download->sha256);

    auto record = state.playtests.find(id);
    // A null record means the game has no earlier attempt. This check keeps a repeated
    // announcement from starting the same build twice.
    if (!should_install_playtest(record == state.playtests.end() ? nullptr : &record->second, key, state.now())) return;
    auto holder = state.install_holder.lock();
    if (!holder) {
        // Only before the serve loop has started; nothing could finish the install.
        logging::warn("playtest install failed", {logging::field("game", id), logging::field("error", "daemon not serving")});
        return;
    }
    // Written before the install starts, because finish_playtest_install drops a result whose key
    // is not the recorded one. Replacing the record also clears an earlier failed_at and disowns
    // an older build still being installed.
    state.playtests.insert_or_assign(id, PlaytestRecord{key, std::nullopt});
    entry.tagline = playtest_tagline(playtest.versions);
    logging::info("installing a playtest build", {logging::field("game", id)});

    // The installer may call back from any thread; both go through the
    // strand, progress first, in the order it reported.
    auto progress = [holder](protocol::InstallStatus status) {
        // The captured holder keeps the state alive until the posted handler has run.
        boost::asio::post(holder->strand, [holder, status = std::move(status)]() mutable {
            apply_install_status(holder->state, std::move(status));
        });
    };
    // Takes its own copy of key, so it has to be built before the call below moves key away.
    // Posting also means that an installer which reports before install returns does not change
    // the state in the middle of accept_playtest.
    auto done = [holder, id, key](std::expected<InstalledPlaytest, std::string> outcome) {
        boost::asio::post(holder->strand, [holder, id, key, outcome = std::move(outcome)]() mutable {
            finish_playtest_install(holder->state, id, key, std::move(outcome));
        });
    };
    auto installer = state.playtest_installer;
    installer->install(std::move(entry), id, std::move(key), std::move(progress), std::move(done));
}

void apply_install_status(DaemonState& state, protocol::InstallStatus status) {
    run_effects(state, core::apply_party_event(state.party, core::event::InstallProgress{std::move(status)}));
}

void finish_playtest_install(DaemonState& state, const GameId& game, const std::string& key,
                             std::expected<InstalledPlaytest, std::string> outcome) {
    auto record = state.playtests.find(game);
    // A newer build was announced meanwhile: that install decides.
    if (record == state.playtests.end() || record->second.sha256 != key) return;
    if (!outcome) {
        logging::warn("playtest install failed", {logging::field("game", game), logging::field("error", outcome.error())});
        // The record stays, now with the time of failure, so that should_install_playtest can let
        // the same build through again once the retry delay is over.
        record->second.failed_at = state.now();
        return;
    }
    protocol::GameMeta entry = shelf_entry_with_catalog_art(std::move(outcome->shelf_entry));
    // The shelf entry is the game's, whatever id the installer wrote, and
    // launches the build just installed.
    entry.id = game;
    // Copied here because the launch_specs insert below moves outcome->launch away.
    entry.launch = outcome->launch;
    logging::info("playtest build joined the shelf", {logging::field("game", game)});
    state.launch_specs.insert_or_assign(game, std::move(outcome->launch));
    run_effects(state, core::upsert_library_game(state.party, std::move(entry)));
}

// Wraps the entry in a shelf of one, since the art is filled in per shelf. If no published
// catalogue loads, the entry comes back as the installer wrote it.
protocol::GameMeta shelf_entry_with_catalog_art(protocol::GameMeta entry) {
    Shelf one{std::move(entry)};
    if (auto catalog = catalog::load_published_catalog(catalog::resolve_catalog_dir())) {
        fill_shelf_art_from_catalog(one, *catalog);
    }
    return std::move(one.front());
}

// Storing the holder comes first and does not depend on prewarm: test builds can be installed even
// when the background task is not started.
void start_install_tasks(const SharedState& holder) {
    holder->state.install_holder = holder;
    if (holder->state.prewarm) start_background_install_task(holder);
}

void start_background_install_task(const SharedState& holder) {
    const fs::path install_dir = resolve_install_dir();
    const fs::path catalog_dir = catalog::resolve_catalog_dir();
    auto starter = holder->state.install_task_starter;
    starter->start(holder, install_dir, catalog_dir);
}

}  // namespace velvary::daemon
