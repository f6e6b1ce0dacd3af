#pragma once
// Test builds announced by the local web server: when a build is new enough
// to install, and where the daemon hands installs to the installer. The
// installer is not part of the daemon; until it is linked in, the null
// implementations below stand in (a playtest install fails, the background
// install task is not started).

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::daemon {

// One game's latest announced build, kept in the daemon state by game id.
struct PlaytestRecord {
    // The sha256 of the build's Windows download, lower-cased.
    std::string sha256;
    // When its last install failed; absent while it runs and once it succeeded.
    std::optional<std::chrono::steady_clock::time_point> failed_at;
    friend bool operator==(const PlaytestRecord&, const PlaytestRecord&) = default;
};

// The build's identity: ASCII letters lower-cased.
std::string playtest_build_key(std::string_view sha256);

// A failed build is tried again when announced this long after the failure.
inline constexpr std::chrono::seconds playtest_retry_after{60};

// Whether an announcement of the build `key` starts an install: a new game,
// another build, or the same build failed long enough ago.
bool should_install_playtest(const PlaytestRecord* record, std::string_view key,
                             std::chrono::steady_clock::time_point now);

// The tagline the build carries on the shelf, from its per-platform versions.
std::string playtest_tagline(const std::map<std::string, std::string>& versions);

// What a finished playtest install gives the shelf.
struct InstalledPlaytest {
    protocol::GameMeta shelf_entry;
    protocol::LaunchSpec launch;
};

// Installs one build apart from the catalogue's installs. Runs without the
// daemon lock; `progress` may be called any number of times, then `done`
// exactly once with the shelf entry or the error text.
class PlaytestInstaller {
public:
    virtual ~PlaytestInstaller() = default;
    virtual void install(json::Value entry, std::string game, std::string sha256,
                         std::function<void(protocol::InstallStatus)> progress,
                         std::function<void(std::expected<InstalledPlaytest, std::string>)> done) = 0;
};

class NullPlaytestInstaller final : public PlaytestInstaller {
public:
    static constexpr std::string_view unavailable = "playtest installs are not available on this host";
    void install(json::Value entry, std::string game, std::string sha256,
                 std::function<void(protocol::InstallStatus)> progress,
                 std::function<void(std::expected<InstalledPlaytest, std::string>)> done) override;
};

// Starts the installer's background install task with the install and
// catalogue directories; the task itself holds the install-status receiver.
class InstallTaskStarter {
public:
    virtual ~InstallTaskStarter() = default;
    virtual void start(const std::filesystem::path& install_dir, const std::filesystem::path& catalog_dir) = 0;
};

class NullInstallTaskStarter final : public InstallTaskStarter {
public:
    void start(const std::filesystem::path& install_dir, const std::filesystem::path& catalog_dir) override;
};

}  // namespace velvary::daemon
