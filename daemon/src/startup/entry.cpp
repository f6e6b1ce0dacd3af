/*
 * Picks what the process does from its first argument and returns the exit code. choose_entry only
 * reads the arguments; run_entry acts on the choice, either allowing foreground windows, running
 * one game in a job, or hosting the daemon until it ends. Failures of the last two are printed to
 * stderr and give 1.
 */
#include "velvary/daemon/startup/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "velvary/logging/logging.hpp"
#include "velvary/daemon/config/config.hpp"
#include "velvary/daemon/startup/startup.hpp"
#include "velvary/platform/foreground.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/platform/windows_command_line.hpp"

namespace velvary::daemon {

namespace {

void print_error(const platform::Error& error) {
    std::fputs(fmt::format("Error: {}\n", error.describe()).c_str(), stderr);
    std::fflush(stderr);
}

int run_host(const std::optional<std::string>& listen_addr) {
    auto ended = daemon_main(listen_addr);
    if (!ended) {
        print_error(ended.error());
        return 1;
    }
    return 0;
}

}  // namespace

// No arguments leave the default choice. A first argument that is neither flag is taken as the
// listen address, and what follows it is ignored.
EntryChoice choose_entry(std::span<const std::string> args) {
    EntryChoice choice;
    if (args.empty()) return choice;
    if (args.front() == "--allow-foreground") {
        choice.mode = EntryMode::allow_foreground;
    } else if (args.front() == "--launch-hidden") {
        choice.mode = EntryMode::launch_hidden;
        // A view into args, not a copy, so args must outlive the choice. For "--launch-hidden play
        // --full" it holds "play" and "--full".
        choice.game = args.subspan(1);
    } else {
        choice.listen_addr = args.front();
    }
    return choice;
}

int launch_hidden(std::span<const std::string> game) {
    if (auto checked = platform::check_launch_arguments(game); !checked) {
        print_error(checked.error());
        return 1;
    }
    platform::SpawnOptions command;
    command.program = game.front();
    command.args.assign(game.begin() + 1, game.end());
    auto ended = platform::run_in_job(std::move(command));
    if (!ended) {
        print_error(ended.error());
        return 1;
    }
    // The game's own exit code is passed on, so a 1 from the game differs from a failed launch
    // only by the printed error.
    return *ended;
}

int run_entry(std::span<const std::string> args) {
    EntryChoice choice = choose_entry(args);
    switch (choice.mode) {
        case EntryMode::allow_foreground: {
            // The configuration is read just for the display settings; the outcome of the call is
            // dropped and the exit code is 0 either way.
            const DaemonConfig config = read_daemon_config();
            (void)platform::allow_any_foreground_window(config.x_display, config.wayland);
            return 0;
        }
        case EntryMode::launch_hidden:
            return launch_hidden(choice.game);
        case EntryMode::host:
            break;
    }
    return run_host(choice.listen_addr);
}

}  // namespace velvary::daemon
