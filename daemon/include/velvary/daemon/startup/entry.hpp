#pragma once
// The process entry: one executable, three roles chosen by the first argument.

#include <optional>
#include <span>
#include <string>

namespace velvary::daemon {

enum class EntryMode { host, allow_foreground, launch_hidden };

struct EntryChoice {
    EntryMode mode = EntryMode::host;
    // host: the listen address when one was given.
    std::optional<std::string> listen_addr;
    // launch_hidden: the game's executable and its arguments.
    std::span<const std::string> game;
};

// Only the first argument (after the program name) is looked at, exactly.
EntryChoice choose_entry(std::span<const std::string> args);

// "--launch-hidden": runs the game in a kill-on-close job and returns its exit
// code (128 + signal when a signal ended it), or prints "Error: ..." and
// returns 1.
int launch_hidden(std::span<const std::string> game);

// Runs the chosen mode and returns the process's exit code.
int run_entry(std::span<const std::string> args);

}  // namespace velvary::daemon
