#pragma once
// The real daemon as a child process of a test, on a port of its own choice
// (it is started on 127.0.0.1:0 and the port is read from its log).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::daemon::testing {

struct DaemonRun {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args = {"127.0.0.1:0"};
    bool stdin_pipe = false;
    // Off: VELVARY_NO_PREWARM is set, so no daemon installs games by surprise.
    bool prewarm = false;
};

// A port nothing listens on right now, for a child to bind (see child_port.hpp).
std::uint16_t free_loopback_port();

class DaemonProcess {
public:
    DaemonProcess(const std::filesystem::path& dir, DaemonRun run);

    platform::Child& child() { return child_; }
    std::string output() const;
    std::string errors() const;
    // The port from the "listening" line, once it and the player store's
    // line (open or unavailable) appear.
    std::optional<std::uint16_t> wait_port(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
    // The exit code (128 + signal), once the daemon ends in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    platform::Child child_;
};

// Writes a shelf file with the given JSON text and returns its path.
std::filesystem::path write_shelf(const std::filesystem::path& dir, const std::string& json);
// A shelf entry that runs fake-game with these arguments.
std::string fake_game_entry(const std::string& id, const std::vector<std::string>& args,
                            const std::string& extra_env = "");

}  // namespace velvary::daemon::testing
