/*
 * Puts installed games on the shelf and runs the installs on worker threads. At start-up the
 * builds found on disk are folded into the shelf, then a prewarm pass and, if a feed is
 * configured, a catalogue refresh are spawned. Both report into one status channel, which the
 * returned starter reads on another worker and hands to the state's strand. Playtest builds take a
 * thread of their own and answer through a callback instead. The jobs are given the workers'
 * stopping check, so they can end when the daemon does.
 */
#include "velvary/daemon/shell/catalog_installs.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "velvary/catalog/load.hpp"
#include "velvary/installer/catalog_files.hpp"
#include "velvary/daemon/shell/playtest_installs.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/installer/catalog_refresh.hpp"
#include "velvary/installer/install.hpp"
#include "velvary/installer/playtest.hpp"
#include "velvary/installer/records.hpp"
#include "velvary/installer/shelf_entry.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;
using protocol::InstallState;

void InstallWorkers::report_unstarted(const std::string& error) {
    logging::warn("could not start an install thread", {logging::field("error", error)});
}

// Keeps the caller's other limits and fills in the shared client and the stop check. Both point
// back into this object, so the result must not be used after the workers are gone.
installer::DownloadLimits InstallWorkers::limits(installer::DownloadLimits base) {
    base.http = &http_;
    base.cancelled = [this] { return stopping(); };
    return base;
}

// Every level other than warn is logged as info.
installer::InstallerLog daemon_installer_log() {
    return [](const installer::LogLine& line) {
        std::vector<logging::Field> fields;
        fields.reserve(line.fields.size());
        for (const auto& f : line.fields) fields.push_back(logging::Field{f.key, f.value});
        const auto level = line.level == installer::LogLevel::warn ? spdlog::level::warn : spdlog::level::info;
        logging::log_fields(level, line.target, line.message, fields);
    };
}

// Compares whole path pieces after a purely textual clean-up: nothing is read from disk and links
// are not followed. With the folder /games/chess, /games/chess/bin is within it, while
// /games/chess2 is not, because the piece chess2 differs from chess. A folder is within itself.
bool path_within(const fs::path& cwd, const fs::path& folder) {
    const fs::path a = cwd.lexically_normal();
    const fs::path b = folder.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        // A trailing separator reads as an empty last piece.
        if (bi->empty() && std::next(bi) == b.end()) return true;
        // The end check comes first: a cwd shorter than the folder runs out of pieces here and
        // must not be dereferenced.
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// Must run where the state may be changed. A launch spec already held gives way only if its cwd
// lies under the game's own install folder. With installs in /games, a chess spec running in
// /games/chess/1.2 is replaced by the new build, while one running in /work/chess, or one with no
// cwd, stays.
void join_shelf_from_install(DaemonState& state, protocol::GameMeta meta, const fs::path& install_dir) {
    if (!meta.launch) return;
    const std::string game = meta.id;
    auto& specs = state.processes.launch_specs;
    if (auto held = specs.find(game); held != specs.end()) {
        const auto& cwd = held->second.cwd;
        if (!cwd || !path_within(fs::path(*cwd), install_dir / game)) {
            logging::info("background install kept explicit shelf entry", {logging::field("game", game)});
            return;
        }
    }
    logging::info("background install joined the shelf", {logging::field("game", game)});
    put_installed_game_on_shelf(state, std::move(meta));
}

namespace {

// Loads the catalogue afresh on each call, so it sees an entry published since start-up. Any
// failure gives nullopt: the shelf then stays as it is, but the caller still passes the status on.
std::optional<protocol::GameMeta> shelf_entry_of_installed(const fs::path& catalog_dir, const std::optional<fs::path>& published,
                                                           const fs::path& install_dir, const std::string& game) {
    auto loaded = installer::load_catalog(catalog_dir, published);
    if (!loaded) return std::nullopt;
    auto entry = std::find_if(loaded->begin(), loaded->end(), [&](const auto& e) { return e.id == game; });
    if (entry == loaded->end()) return std::nullopt;
    auto installed = installer::find_installed_catalog_game(*entry, install_dir);
    if (!installed) return std::nullopt;
    return installer::shelf_entry_for_install(*entry, *installed);
}

// Reads the start-up's install-status channel on a worker: progress goes to
// the party on the strand, an installed game joins the shelf first. Ends
// with the channel.
class BackgroundInstallStarter final : public InstallTaskStarter {
public:
    // The closer is registered before the receiver is handed to a thread, so stopping the workers
    // can end a receive that is waiting.
    BackgroundInstallStarter(std::shared_ptr<InstallWorkers> workers, installer::StatusReceiver receiver)
        : workers_(std::move(workers)), receiver_(std::move(receiver)) {
        workers_->on_stop(receiver_->closer());
    }

    // Works once: a later call finds no receiver and does nothing.
    void start(std::shared_ptr<StateHolder> holder, const fs::path& install_dir, const fs::path& catalog_dir) override {
        if (!receiver_) return;
        // The thread holds the state only weakly, so a long wait on the channel does not keep it
        // alive.
        std::weak_ptr<StateHolder> weak = holder;
        auto strand = holder->strand;
        // Copied here because the worker thread must not read the state itself.
        auto published = holder->state.config.published_catalog;
        workers_->spawn([weak, strand, published, install_dir, catalog_dir, receiver = std::move(*receiver_)]() mutable {
            while (auto status = receiver.receive()) {
                std::optional<protocol::GameMeta> meta;
                // The catalogue and disk are read here on the worker, so the strand is not held up
                // by file access.
                if (status->state == InstallState::installed) {
                    meta = shelf_entry_of_installed(catalog_dir, published, install_dir, status->game);
                }
                boost::asio::post(strand, [weak, install_dir, meta = std::move(meta), status = std::move(*status)]() mutable {
                    auto held = weak.lock();
                    if (!held) return;
                    // The shelf comes before the status, so the party is not told a game is
                    // installed before the shelf has it.
                    if (meta) join_shelf_from_install(held->state, std::move(*meta), install_dir);
                    apply_install_status(held->state, std::move(status));
                });
            }
        });
        // Moving out of an optional leaves it engaged, so only this reset makes the check at the
        // top stop a second start.
        receiver_.reset();
    }

private:
    std::shared_ptr<InstallWorkers> workers_;
    std::optional<installer::StatusReceiver> receiver_;
};

// Lets the refresh task sleep through the workers. It holds a plain reference, so it must not
// outlive them.
class WorkersClock final : public installer::RefreshClock {
public:
    explicit WorkersClock(InstallWorkers& workers) : workers_(workers) {}
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleep_until(std::chrono::steady_clock::time_point due) override { return workers_.sleep_until(due); }

private:
    InstallWorkers& workers_;
};

bool on_shelf(const Shelf& shelf, const std::string& id) {
    return std::any_of(shelf.begin(), shelf.end(), [&](const auto& g) { return g.id == id; });
}

// Games already on the shelf win over the catalogue. Added games go into the same shelf that is
// searched, so a second catalogue entry with the same id is skipped too.
void fold_installed_games(const DaemonConfig& config, Shelf& shelf) {
    auto loaded = installer::load_catalog(config.catalog_dir, config.published_catalog);
    if (!loaded) return;
    for (const auto& entry : *loaded) {
        if (on_shelf(shelf, entry.id)) continue;
        std::optional<installer::InstalledGame> build = installer::find_installed_catalog_game(entry, config.install_dir);
        // An older build is accepted only when the catalogue offers a download for this platform.
        if (!build && entry.download_for(installer::install_platform)) {
            if (auto older = installer::find_installed_version(entry, config.install_dir)) build = std::move(older->game);
        }
        if (!build) continue;
        logging::info("catalogue install joined the shelf",
                      {logging::field("game", entry.id), logging::field("executable", build->entry.string())});
        // An older build still shows what the catalogue says of the game now.
        shelf.push_back(installer::shelf_entry_for_install(entry, *build));
    }
}

}  // namespace

// The shelf is filled before this returns; only the refresh and the prewarm pass run later. With
// prewarming off or no catalogue folder, the shelf is left alone, no thread is spawned and the
// result is empty.
CatalogInstalls start_catalog_installs(const DaemonConfig& config, Shelf& shelf, const std::shared_ptr<InstallWorkers>& workers) {
    if (config.no_prewarm) return {};
    std::error_code ec;
    // The error code overload makes a folder that cannot be examined count as missing instead of
    // throwing.
    if (!fs::is_directory(config.catalog_dir, ec)) return {};

    fold_installed_games(config, shelf);
    auto [handle, commands] = installer::prewarm_queue_channel();
    auto [status, reports] = installer::install_status_channel();
    const auto log = daemon_installer_log();
    // A plain pointer: the jobs own no share of the workers, which therefore have to outlive them.
    auto stopping = [w = workers.get()] { return w->stopping(); };

    if (config.catalog_feed && config.published_catalog) {
        installer::RefreshSettings settings;
        settings.published = *config.published_catalog;
        settings.feed = *config.catalog_feed;
        settings.catalog_dir = config.catalog_dir;
        settings.install_dir = config.install_dir;
        // Copied, not moved, because the prewarm pass below takes the original sender.
        settings.status = status;
        settings.log = log;
        settings.feed_limits = workers->limits(installer::catalog_feed_limits());
        settings.install_limits = workers->limits();
        settings.stopping = stopping;
        workers->spawn([settings = std::move(settings), w = workers.get()] {
            WorkersClock clock(*w);
            installer::catalog_refresh_task(settings, clock);
        });
    }

    // The closer has to be taken before the commands are moved into the pass.
    workers->on_stop(commands.closer());
    installer::PrewarmPass pass;
    pass.catalog_dir = config.catalog_dir;
    pass.published = config.published_catalog;
    pass.install_dir = config.install_dir;
    pass.commands = std::move(commands);
    pass.status = std::move(status);
    pass.log = log;
    pass.limits = workers->limits();
    pass.stopping = stopping;
    workers->spawn([pass = std::move(pass)]() mutable { installer::prewarm_eligible_games(std::move(pass)); });

    return CatalogInstalls{std::move(handle), std::make_shared<BackgroundInstallStarter>(workers, std::move(reports))};
}

// The callback can run on the caller's thread, when the form is refused or no thread starts, or on
// the worker when the install ends. It must cope with both.
void WorkerPlaytestInstaller::install(catalog::CatalogEntry entry, std::string, std::string, PlaytestProgress progress,
                                      PlaytestDone done) {
    // These texts become directories and the entry file is what a launch
    // runs: a build that fails the form checks is refused before any work,
    // as a failed install, so it is logged and a corrected entry is tried
    // again like any failed build.
    if (auto problem = installer::playtest_form_problem(entry)) {
        done(std::unexpected(*problem));
        return;
    }
    // Shared with the thread, so that an install whose thread never starts
    // still ends: as a failure, tried again like any failed build.
    auto finish = std::make_shared<PlaytestDone>(std::move(done));
    // The entry, folder and limits are captured by value, so the thread does not read this
    // installer's fields.
    auto started = workers_->spawn([entry = std::move(entry), root = install_dir_, limits = workers_->limits(),
                                    progress = std::move(progress), finish]() mutable {
        auto installed = installer::install_playtest_build(entry, root, progress, limits);
        if (!installed) {
            (*finish)(std::unexpected(installer::install_error_display(installed.error())));
            return;
        }
        (*finish)(InstalledPlaytest{installer::shelf_entry_for_install(entry, *installed),
                                    installer::launch_spec_for_install(*installed)});
    });
    if (!started) (*finish)(std::unexpected(fmt::format("could not start an install thread: {}", started.error())));
}

}  // namespace velvary::daemon
