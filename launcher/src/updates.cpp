/*
 * Finds and downloads a new release in the background, then installs it either as the launcher
 * exits or on a requested restart. start_update_machinery builds an UpdaterState whose copies
 * share the busy, stop and thread_ended flags, so the check thread and the exit and restart
 * functions see the same values. The thread leaves its download with the manager, where those
 * functions pick it up through pending_update. start_new_version runs the installed copy, takes
 * the disappearance of the resume file as proof that it took over, and puts the previous version
 * back if it ends early or takes too long.
 */
#include "velvary/launcher/updates.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/installer/archive.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/error.hpp"
#include "velvary/launcher/daemon_child.hpp"
#include "velvary/launcher/update_cover.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::launcher {

namespace {

void log_line(const UpdaterState& state, std::string_view message) {
    append_updater_log(state.updater_log, message, state.support.wall_clock());
}

// update-ready.tmp, then renamed over update-ready.json; errors are ignored.
void write_update_ready(const fs::path& path, std::string_view version) {
    json::Object object;
    object.emplace_back("version", json::Value(std::string(version)));
    std::string text;
    json::write_value(text, json::Value(std::move(object)));
    // The temporary file sits in the same folder as its target, because a rename swaps a file in
    // one step only within one filesystem.
    fs::path temp = path;
    temp.replace_extension("tmp");
    (void)platform::replace_owner_only_file(path, text, {temp});
}

// One look at `stop` a second; the launcher's stop ends the pause at once.
void pause_a_second(const UpdateSupport& support, const std::stop_token& stop, platform::Wakeup& wakeup) {
    // A supplied pause knows nothing of the stop token, so the caller has to test for a stop
    // before each pause.
    if (support.pause_a_second) {
        support.pause_a_second();
    } else {
        (void)wakeup.wait_for(stop, std::chrono::seconds(1));
    }
}

// Sets the flag on whichever way the thread function is left. It holds its own reference, so the
// flag is still there when the destructor runs.
struct ThreadEnd {
    std::shared_ptr<std::atomic<bool>> ended;
    ~ThreadEnd() { ended->store(true); }
};

// Checks, downloads and sleeps in turn until a download succeeds or a stop is seen. A failed check
// or download is logged and tried again after the interval; finding no update is not logged.
void update_check_loop(UpdaterState state, const std::stop_token& stop, platform::Wakeup& wakeup) {
    ThreadEnd end{state.thread_ended};
    for (;;) {
        // Busy covers the check and the download but not the long wait after them, since
        // apply_pending_update_on_exit gives up on installing while it is set.
        state.busy->store(true);
        auto checked = state.manager->check_for_updates();
        if (!checked) {
            state.busy->store(false);
            log_line(state, fmt::format("Update check/download skipped: {}", checked.error()));
        } else if (!*checked) {
            state.busy->store(false);
        } else if (auto downloaded = state.manager->download_update(**checked); !downloaded) {
            state.busy->store(false);
            log_line(state, fmt::format("Update check/download skipped: {}", downloaded.error()));
        } else {
            const std::string version = (*checked)->version;
            // Cleared before the ready file appears, so a session that closes in answer to that
            // file does not find the updater still busy and defer the update.
            state.busy->store(false);
            write_update_ready(state.update_ready, version);
            log_line(state, fmt::format("Update downloaded ({}); waiting for Velvary to close.", version));
            return;
        }
        const auto deadline = state.support.now() + update_check_interval;
        while (state.support.now() < deadline) {
            // There are two stops: the shared flag set by the exit and restart functions, noticed
            // between pauses, and the thread's own token, which also cuts a default pause short.
            if (state.stop->load() || stop.stop_requested()) return;
            pause_a_second(state.support, stop, wakeup);
        }
    }
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// Rounds down to the second, then splits off the day. For 90061.9 s after the epoch, seconds is
// 90061, day is 1 and 3661 s remain, giving 1970-01-02T01:01:01Z. Flooring also keeps times before
// 1970 right: half a second before the epoch gives 1969-12-31T23:59:59Z.
std::string updater_log_time(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

void append_updater_log(const fs::path& log, std::string_view message, std::chrono::system_clock::time_point when) {
    // O_APPEND places each write at the current end of the file even when another process has
    // added lines since the open. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line, so lines of two writers never interleave; a line
    // break inside the message (an error text, a path) is written as its
    // escape, so it cannot pass for a line of its own.
    const std::string line = fmt::format("{} {}\n", updater_log_time(when), logging::format_event(message, {}));
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::expected<void, std::string> unpack_update_package(const fs::path& package, const fs::path& into) {
    // The archive kind is named by the address: a tar archive, read whether
    // it is compressed or not.
    catalog::Download download;
    // The suffix is added, not swapped in, so the package's own extension has no say: "a.pkg"
    // becomes "a.pkg.tar.gz".
    download.url = package.filename().string() + ".tar.gz";
    auto unpacked = installer::install_archive(download, package, into);
    if (!unpacked) return std::unexpected(installer::install_error_display(unpacked.error()));
    return {};
}

// Collects the whole answer in memory and enforces the limit twice, because a server may leave out
// the length or send more than it declared.
std::expected<std::string, std::string> fetch_feed_file(net::HttpRuntime& http, const std::string& url, std::size_t limit) {
    std::string body;
    installer::DownloadLimits limits;
    limits.http = &http;
    installer::FetchHandlers handlers;
    handlers.begin = [&](std::optional<std::uint64_t> length) -> std::expected<void, installer::InstallError> {
        if (length && *length > limit) return std::unexpected(installer::InstallError::download_failed(fmt::format("{} is too large", url)));
        return {};
    };
    handlers.chunk = [&](std::span<const char> chunk) -> std::expected<void, installer::InstallError> {
        // Tested before appending, so the body never grows past the limit. With a limit of 100 and
        // 90 bytes held, a chunk of 10 is taken and one of 11 ends the fetch.
        if (body.size() + chunk.size() > limit) {
            return std::unexpected(installer::InstallError::download_failed(fmt::format("{} is too large", url)));
        }
        body.append(chunk.data(), chunk.size());
        return {};
    };
    auto fetched = installer::fetch(url, limits, handlers);
    if (!fetched) return std::unexpected(installer::install_error_display(fetched.error()));
    return body;
}

// Blocks until the hook ends or the limit passes. A hook that cannot start or that fails does not
// hold up the update: neither outcome is reported.
void run_after_update_hook(const fs::path& folder, std::string_view version, std::chrono::seconds limit) {
    platform::SpawnOptions hook;
    hook.program = (folder / "velvary-launcher").string();
    hook.args = {std::string(platform::framework_hook_flag), "after-update", std::string(version)};
    hook.stdin_stream = platform::Stdio::null();
    auto child = platform::spawn(hook);
    if (!child) return;
    // A pidfd turns readable when its process ends, which makes poll a wait with a time limit.
    pollfd ended{child->pidfd(), POLLIN, 0};
    int n;
    do {
        n = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    } while (n < 0 && errno == EINTR);
    // A hook that hangs is ended as its handle goes.
}

namespace {

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Wakes when a file leaves its folder (deleted or renamed away): the folder's
// inotify descriptor, closed with it.
class FileGoneWatch {
public:
    // The watch is on the folder, so changes to other files in it wake the waiter too, and the
    // caller must look at the file again. Non-blocking mode is what lets drain() stop once the
    // queue is empty.
    explicit FileGoneWatch(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
            ::close(fd_);
            // -1 stands for "no watch", whichever of the two calls failed; the other methods and
            // wait_gone_or_ended test for it.
            fd_ = -1;
        }
    }
    ~FileGoneWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileGoneWatch(const FileGoneWatch&) = delete;
    FileGoneWatch& operator=(const FileGoneWatch&) = delete;

    int fd() const { return fd_; }
    // Reads what has come so that the next wait blocks again.
    void drain() const {
        alignas(inotify_event) char buffer[4096];
        // The events themselves are thrown away. Any left unread would make the next poll return
        // at once and turn the caller's loop into a busy one.
        while (fd_ >= 0 && ::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_;
};

// Blocks until the watched folder changes, the child ends or `until` comes.
// Without a watch on the folder the file is looked at every 250 ms.
void wait_gone_or_ended(const FileGoneWatch& watch, int pidfd, std::chrono::steady_clock::time_point until) {
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
    // deadline, while this waits 1 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (watch.fd() < 0) left = std::min(left, std::chrono::milliseconds(250));
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    const int n = ::poll(fds, watch.fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    // Which descriptor woke the poll does not matter, as the caller checks both the file and the
    // child again. Draining is harmless if only the child ended.
    if (n > 0) watch.drain();
}

}  // namespace

// Runs in the old launcher after an update was applied. The resume file must be in place before
// the call, since its absence is read as the new version having started.
NewVersionOutcome start_new_version(const NewVersionStart& start) {
    const fs::path log = start.data_dir / "updater.log";
    const fs::path resume = update_paths(start.data_dir).resume;
    auto applied = platform::read_applied_update(start.package_dir);
    // The name of the folder this launcher runs from, kept as the target for the current link if
    // the new version fails.
    const std::string previous = start.package_dir.filename().string();
    const auto fall_back = [&](const std::string& version, const std::string& why) {
        if (auto back = platform::switch_current_link(start.package_dir.parent_path(), previous); !back) {
            append_updater_log(log, fmt::format("Could not go back to {}: {}", previous, back.error()));
        }
        append_updater_log(log, fmt::format("Velvary {} did not start ({}); back on {}.", version, why, previous));
        platform::note_failed_version(start.package_dir, version);
        return NewVersionOutcome::fell_back;
    };
    if (!applied) return fall_back("update", "no installed version to start");
    // Asked for once; a second restart of this process starts nothing new.
    std::error_code ec;
    fs::remove(start.package_dir / "packages" / "apply.json", ec);
    const fs::path folder = applied->folder;
    // Run to its end, or to its limit, before the new launcher is spawned, so the two do not
    // overlap in normal running.
    run_after_update_hook(folder, applied->version);

    platform::SpawnOptions launcher;
    launcher.program = (folder / "velvary-launcher").string();
    launcher.args = applied->args;
    // It outlives this launcher, which ends once it has taken over.
    launcher.new_process_group = true;
    // With a death signal set, the new launcher would be killed as soon as this one ends.
    launcher.parent_death_signal = 0;
    auto child = platform::spawn(launcher);
    if (!child) return fall_back(applied->version, child.error().message);
    if (start.child_pid) start.child_pid->store(child->pid());
    // Takes the pid back on every return. Declared after child, it is destroyed first, so the
    // published pid is cleared before the child handle goes.
    struct Unpublish {
        std::atomic<pid_t>* pid;
        ~Unpublish() {
            if (pid) pid->store(0);
        }
    } unpublish{start.child_pid};

    // Counted from after the spawn, so time spent in the hook does not use up the new version's
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + start.limit;
    // Watched before the first look, so that a removal in between still wakes.
    const FileGoneWatch gone(resume);
    // The file is looked at before the child, so a version that took the party and then ended
    // still counts as started, not as failed.
    for (;;) {
        // Its daemon reads and deletes the resume file as it starts.
        if (!exists_quietly(resume)) {
            append_updater_log(log, fmt::format("Started Velvary {} with the party.", applied->version));
            // Left running when this launcher ends.
            child->release();
            return NewVersionOutcome::started;
        }
        auto done = child->try_wait();
        if (done && *done) {
            // An end that was asked for is no fault of the new version, so the link stays on it
            // and it is not noted as failed.
            if (start.stop_requested && start.stop_requested->load()) return NewVersionOutcome::stopped;
            return fall_back(applied->version, fmt::format("exit code {}", (*done)->shell_code()));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill(SIGTERM);
            // Up to 10 s to end on SIGTERM, then SIGKILL in any case. The wait after it means the
            // new launcher is gone before the link is switched back.
            pollfd ended{child->pidfd(), POLLIN, 0};
            (void)::poll(&ended, 1, 10'000);
            (void)child->kill(SIGKILL);
            (void)child->wait();
            return fall_back(applied->version, "it did not take the party in time");
        }
        wait_gone_or_ended(gone, child->pidfd(), deadline);
    }
}

UpdateSupport default_update_support(const fs::path& package_dir, const LauncherConfig& config,
                                     platform::OwnedThreads* covers) {
    UpdateSupport support;
    auto http = std::make_shared<net::HttpRuntime>();
    // The stop callback holds only a weak pointer, so registering it does not keep the HTTP
    // runtime alive once the support and its managers are gone.
    if (covers) covers->on_stop([weak = std::weak_ptr<net::HttpRuntime>(http)] {
        if (auto running = weak.lock()) running->stop();
    });
    support.new_manager = [package_dir, http, feed = config.update_feed] {
        auto fetch = [http](const std::string& url, std::size_t limit) { return fetch_feed_file(*http, url, limit); };
        return platform::new_update_manager({std::string(release_repository), true, feed}, package_dir,
                                            {unpack_update_package, std::move(fetch)});
    };
    // covers is kept as a plain pointer, so the thread owner has to outlive every copy of this
    // function.
    support.show_cover = [covers, temp_dir = config.temp_dir](const fs::path& marker,
                                                              std::string_view title) -> std::expected<void, std::string> {
        CoverStart start;
        start.temp_dir = temp_dir;
        start.reapers = covers;
        auto shown = show_update_cover(marker, title, start);
        if (!shown) return std::unexpected(shown.error());
        return {};
    };
    return support;
}

// Without a usable manager it still returns a complete state: no thread runs, the flags say idle
// and ended, and the exit and restart functions find nothing to apply.
UpdaterState start_update_machinery(const fs::path& data_dir, UpdateSupport support, platform::OwnedThreads& threads) {
    UpdaterState state;
    const UpdatePaths paths = update_paths(data_dir);
    state.updater_log = data_dir / "updater.log";
    state.update_ready = paths.update_ready;
    state.resume = paths.resume;
    state.splash = paths.splash;
    state.support = std::move(support);
    // A ready file from an earlier session would announce an update this one has not downloaded.
    // It must go before the thread starts, which may write a new one.
    remove_quietly(state.update_ready);

    if (state.support.new_manager) {
        auto manager = state.support.new_manager();
        if (!manager) {
            log_line(state, fmt::format("Portable/uninstalled build: {}", manager.error()));
        } else if (!(*manager)->is_portable()) {
            state.manager = std::move(*manager);
        }
    }
    // True before the thread exists, so an exit in the gap before its first check already sees it
    // as busy.
    state.busy = std::make_shared<std::atomic<bool>>(state.manager != nullptr);
    state.stop = std::make_shared<std::atomic<bool>>(false);
    state.thread_ended = std::make_shared<std::atomic<bool>>(state.manager == nullptr);
    if (state.manager) {
        // The thread gets its own copy of the state, so the paths, manager and flags must all be
        // set by now; later changes reach it only through the shared pointers.
        auto started = threads.start("update-check", [state](std::stop_token stop, platform::Wakeup& wakeup) {
            update_check_loop(state, stop, wakeup);
        });
        if (!started) {
            // No checks this evening; nothing is pending, so nothing is deferred.
            log_line(state, fmt::format("Update check/download skipped: {}", started.error()));
            state.busy->store(false);
            state.thread_ended->store(true);
        }
    }
    return state;
}

// On success this does not return by default: the process ends here. When busy, without a manager,
// with nothing pending or on a failed apply, it returns and the normal exit goes on.
void apply_pending_update_on_exit(UpdaterState state) {
    state.stop->store(true);
    if (state.busy->load()) {
        log_line(state, "Download still running; update deferred to a later session.");
        return;
    }
    if (!state.manager) return;
    auto pending = state.manager->pending_update();
    if (!pending) return;
    auto applied = state.manager->apply_after_exit(*pending, {false, false, {}});
    if (!applied) {
        log_line(state, fmt::format("Could not apply update: {}", applied.error()));
        return;
    }
    if (auto installed = platform::read_applied_update(state.package_dir)) {
        run_after_update_hook(installed->folder, installed->version);
    }
    // A supplied exit may come back, so the return keeps it from falling through to the real one.
    if (state.support.exit_process) {
        state.support.exit_process();
        return;
    }
    // _Exit skips destructors and exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

// Ends the update checks but installs nothing; a finished download stays with the manager.
void note_lobby_restart(UpdaterState state, std::string_view lobby) {
    state.stop->store(true);
    log_line(state, fmt::format("Restarting into {} with the party.", lobby));
}

// Returns true only once the update has been applied; on false the caller is still on the old
// version.
bool apply_update_and_restart(UpdaterState state) {
    state.stop->store(true);
    remove_quietly(state.update_ready);
    if (!state.manager) return false;
    auto pending = state.manager->pending_update();
    if (!pending) {
        log_line(state, "Restart requested but no update is pending.");
        return false;
    }
    if (state.support.show_cover) {
        // The cover is only for show: if it cannot be made, that is logged and the update goes
        // ahead.
        if (auto shown = state.support.show_cover(state.splash, "Updating Velvary\u2026"); !shown) {
            log_line(state, fmt::format("Update cover unavailable: {}", shown.error()));
        }
    }
    auto applied = state.manager->apply_after_exit(*pending, {true, true, state.restart_args});
    if (!applied) {
        log_line(state, fmt::format("Could not apply update: {}", applied.error()));
        // show_update_cover wrote its marker at this path, and it is not left behind when no
        // restart follows.
        remove_quietly(state.splash);
        return false;
    }
    log_line(state, "Applying update and restarting with the party.");
    return true;
}

}  // namespace velvary::launcher
