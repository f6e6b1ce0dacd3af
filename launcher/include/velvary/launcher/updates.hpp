#pragma once
// Updates of the installed package: the update thread checks the release
// feed at once and then every 1800 s, downloads a newer release and tells
// the daemon through update-ready.json; once the daemon has exited, one of
// the three finishing operations applies it (or notes why not). Everything
// that matters goes to updater.log.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "velvary/launcher/config.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/platform/owned_thread.hpp"
#include "velvary/platform/update_framework.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

// The hosted repository whose published releases are the feed.
inline constexpr std::string_view release_repository = "https://velvary.example/releases/velvary";

inline constexpr std::chrono::seconds update_check_interval{1800};

// What the update machinery uses of the world; tests pass their own.
struct UpdateSupport {
    std::function<std::expected<std::shared_ptr<platform::UpdateManager>, std::string>()> new_manager;
    // The time written in updater.log lines.
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
    // The update thread's clock and its one-second pause between looks at `stop`.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void()> pause_a_second;  // empty: sleep one second
    // Ends the launcher once an update will be applied on the way out.
    std::function<void()> exit_process;  // empty: exit with code 0
    // Starts the update cover with a marker and a title.
    std::function<std::expected<void, std::string>(const fs::path&, std::string_view)> show_cover;
};

// The framework's manager for the package of the running launcher; the
// covers it shows are reaped on `covers`. Its feed files come through one
// HTTP client made here for the launcher's run, stopped with `covers`.
UpdateSupport default_update_support(const fs::path& package_dir, const LauncherConfig& config,
                                     platform::OwnedThreads* covers = nullptr);

struct UpdaterState {
    fs::path updater_log;
    fs::path update_ready;
    fs::path resume;
    fs::path splash;
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<platform::UpdateManager> manager;
    // Set by the update thread as it ends; nothing waits on it but tests.
    std::shared_ptr<std::atomic<bool>> thread_ended;
    UpdateSupport support;
    // What the new version is started with after an update restart: the
    // port of the first start, which a restart keeps.
    std::vector<std::string> restart_args;
    // The running version's folder, where the stand-in leaves what it applied.
    fs::path package_dir;
};

// "2024-02-29T09:05:03Z": seconds since 1970 in the proleptic Gregorian calendar.
std::string updater_log_time(std::chrono::system_clock::time_point when);

// Appends "<time> <message>\n"; errors are dropped.
void append_updater_log(const fs::path& log, std::string_view message,
                        std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The update thread runs on `threads`, which its owner stops on the way out:
// a pause between checks ends at once, a check or download under way is
// waited for.
UpdaterState start_update_machinery(const fs::path& data_dir, UpdateSupport support, platform::OwnedThreads& threads);

// The evening ended (no resume file): a pending update is applied on the way
// out, which ends the process with code 0.
void apply_pending_update_on_exit(UpdaterState state);
void note_lobby_restart(UpdaterState state, std::string_view lobby);
// True when the framework applies the update and starts Velvary again.
bool apply_update_and_restart(UpdaterState state);

// Reads update packages: tar archives, gzip-compressed or not, unpacked so
// that nothing lands outside the folder.
std::expected<void, std::string> unpack_update_package(const fs::path& package, const fs::path& into);

// One file of an https:// release feed, whole, at most `limit` bytes
// (certificates verified, SSL_CERT_FILE honoured, never redirected to http).
std::expected<std::string, std::string> fetch_feed_file(net::HttpRuntime& http, const std::string& url, std::size_t limit);

// The update framework's hook in the version just installed:
// `<folder>/velvary-launcher --framework-hook after-update <version>`,
// waited for at most `limit`.
void run_after_update_hook(const fs::path& folder, std::string_view version,
                           std::chrono::seconds limit = std::chrono::seconds(30));

// How the launcher hands the party to the version an update restart
// installed, once it has let go of its instance lock.
struct NewVersionStart {
    fs::path package_dir;  // the running version's folder
    fs::path data_dir;
    // The started launcher's pid while it is watched, for the signal thread.
    std::atomic<pid_t>* child_pid = nullptr;
    std::atomic<bool>* stop_requested = nullptr;
    // How long the new version has to take the party.
    std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

enum class NewVersionOutcome {
    started,      // the new version's daemon took the party (resume.json)
    fell_back,    // it did not: `current` names the running version again
    stopped,      // a termination signal came while it was being watched
};

// Starts the new version's launcher with the restart arguments, in a group
// of its own, and watches it until its daemon has taken resume.json. A new
// version that ends first, cannot be started or takes longer than the limit
// is ended, `current` is pointed back at the running version, and the caller
// carries on with the party here. Every step goes to updater.log.
NewVersionOutcome start_new_version(const NewVersionStart& start);

}  // namespace velvary::launcher
