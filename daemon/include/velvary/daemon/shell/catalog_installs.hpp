#pragma once
// The installer's threads in the daemon: the start-up fold of games
// installed in earlier runs, the start-up prewarm pass, the published
// catalogue refresh, the background install task that turns install
// reports into party events and shelf entries, and playtest installs.
// Downloads and unpacking never run on the state's strand: every install
// runs on a thread of InstallWorkers and hands its results to the strand by
// posting them; those threads hold the state only weakly.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velvary/daemon/games/playtests.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/shell/state.hpp"
#include "velvary/daemon/config/config.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/log.hpp"
#include "velvary/installer/prewarm.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/platform/owned_thread.hpp"

namespace velvary::daemon {

// The install threads of one daemon run, owned threads that stop together,
// and the run's HTTP client that their downloads share. stop() (also on
// destruction) asks them to end, wakes their waits, ends running downloads
// at once (the client stops) and joins them.
class InstallWorkers {
public:
    InstallWorkers() {
        threads_.on_stop([this] { http_.stop(); });
    }
    InstallWorkers(const InstallWorkers&) = delete;
    InstallWorkers& operator=(const InstallWorkers&) = delete;
    ~InstallWorkers() { stop(); }

    // Runs `body` on a thread of its own; nothing once stopping. A thread
    // that cannot be started is logged (unless stopping) and its error
    // returned; `body` is dropped then.
    template <typename Body>
    std::expected<void, std::string> spawn(Body&& body) {
        auto started = threads_.start("installer", [body = std::forward<Body>(body)](std::stop_token, platform::Wakeup&) mutable { body(); });
        if (!started && !threads_.stopping()) report_unstarted(started.error());
        return started;
    }
    // Called once by stop(), before the threads are joined.
    void on_stop(std::function<void()> action) { threads_.on_stop(std::move(action)); }
    bool stopping() const { return threads_.stopping(); }
    // Waits until `due` or stop(); false when stopped.
    bool sleep_until(std::chrono::steady_clock::time_point due) { return threads_.sleep_until(due); }
    void stop() { threads_.stop_all(); }

    // Download limits on the run's client that end with the run.
    installer::DownloadLimits limits(installer::DownloadLimits base = {});

private:
    static void report_unstarted(const std::string& error);
    // Stopped by threads_, so declared before it: it outlives the threads.
    net::HttpRuntime http_;
    platform::OwnedThreads threads_;
};

// The installer's lines into the daemon's log, under the target each names.
installer::InstallerLog daemon_installer_log();

// What the start-up made for the serve loop: the prewarm handle and the
// starter of the background install task, both absent when prewarming is
// off or the catalogue directory does not exist.
struct CatalogInstalls {
    std::optional<PrewarmHandle> prewarm;
    std::shared_ptr<InstallTaskStarter> starter;
};

// The start-up's part: games installed in earlier runs join `shelf` (the
// catalogue's version, else an older one found by its entry marker), then
// the channels are made, the refresh starts when a feed and a published
// path are configured, and the start-up prewarm pass starts.
CatalogInstalls start_catalog_installs(const DaemonConfig& config, Shelf& shelf, const std::shared_ptr<InstallWorkers>& workers);

// Whether `cwd` lies in `folder` or below it, compared component by component.
bool path_within(const std::filesystem::path& cwd, const std::filesystem::path& folder);

// The shelf step of an `installed` report, on the strand: the game joins
// the shelf with its launch spec unless an explicit shelf entry whose
// working directory lies outside the game's install folder holds its id.
void join_shelf_from_install(DaemonState& state, protocol::GameMeta meta, const std::filesystem::path& install_dir);

// The real playtest installer: each build on a worker thread, below
// "<install>/.playtests".
class WorkerPlaytestInstaller final : public PlaytestInstaller {
public:
    WorkerPlaytestInstaller(std::shared_ptr<InstallWorkers> workers, std::filesystem::path install_dir)
        : workers_(std::move(workers)), install_dir_(std::move(install_dir)) {}
    void install(catalog::CatalogEntry entry, std::string game, std::string sha256, PlaytestProgress progress,
                 PlaytestDone done) override;

private:
    std::shared_ptr<InstallWorkers> workers_;
    std::filesystem::path install_dir_;
};

}  // namespace velvary::daemon
