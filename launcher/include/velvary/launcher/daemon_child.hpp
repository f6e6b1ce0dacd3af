#pragma once
// The daemon as the launcher's watched child: the port test, the log
// rotation, the command with its environment, the job and the start byte.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/platform/process.hpp"
#include "velvary/platform/process_group_job.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

inline constexpr std::string_view default_catalog_feed = "https://cloud.velvary.example/v1/game-catalog";

fs::path daemon_program(const fs::path& package_dir);

struct UpdatePaths {
    fs::path update_ready;
    fs::path resume;
    fs::path splash;
};
UpdatePaths update_paths(const fs::path& dir);

// One change of the daemon's environment: set to the value, or removed.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

struct DaemonStart {
    fs::path package_dir;
    fs::path data_dir;
    std::uint16_t port = 7912;
    std::string lobby_id;
    // The launcher's own VELVARY_CATALOG_FEED, from its configuration.
    std::optional<std::string> catalog_feed;
};

// The changes in the order they apply; `catalog_feed` is the launcher's own
// VELVARY_CATALOG_FEED when it has one.
std::vector<EnvChange> daemon_environment(const DaemonStart& start, const std::optional<std::string>& catalog_feed);

struct PortTiming {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep
};

// Binds and closes a listener on 127.0.0.1:<port>. A restart retries every
// 250 ms for 15 s; a first start fails at once.
std::expected<void, std::string> ensure_port_free(std::uint16_t port, bool restart, const PortTiming& timing = {});

// daemon.log -> daemon.prev.log, daemon-errors.log -> daemon-errors.prev.log.
void rotate_daemon_logs(const fs::path& data_dir);

// The launcher's own mode that holds the daemon's job: `velvary-launcher
// --daemon-job <report fd> <program>` runs the program below a subreaper of
// its own, so every process the daemon's tree leaves behind, one that left
// the process group or the session with setsid() included, is found and
// ended with it. Termination signals are passed on to the daemon. On the
// report descriptor, a pipe to the launcher, it writes one line once the
// program has been started: empty, or the system's error that kept the
// program from starting.
inline constexpr std::string_view daemon_job_flag = "--daemon-job";

// The job mode's body: the program's exit status as a shell reports it.
int run_daemon_job(int argc, char** argv);

struct RunningDaemon {
    platform::Child child;
    platform::ProcessGroupJob job;
};

// Rotates the logs, starts the daemon idle behind its start gate, puts it
// into its job, then writes the start byte 0x01 and closes the pipe.
std::expected<RunningDaemon, std::string> start_daemon(const DaemonStart& start);

}  // namespace velvary::launcher
