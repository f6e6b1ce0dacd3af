#pragma once
// Test builds announced by the local web server: when a build is new enough
// to install, and where the daemon hands installs to the installer. Where
// no installer runs (most tests), the null implementations below stand in:
// a playtest install fails, the background install task is not started.

#include "velvary/catalog/entry.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::daemon {

struct StateHolder;

// One game's latest announced build, kept in the daemon state by game id.
struct PlaytestRecord {
    // The sha256 of the build's download for this host's platform, lower-cased.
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

// What a finished playtest install gives the shelf: the entry built from the
// catalogue entry it was given (tagline included) and the installed build's
// launch spec.
struct InstalledPlaytest {
    protocol::GameMeta shelf_entry;
    protocol::LaunchSpec launch;
};

using PlaytestProgress = std::function<void(protocol::InstallStatus)>;
using PlaytestDone = std::function<void(std::expected<InstalledPlaytest, std::string>)>;

// Installs one build apart from the catalogue's installs. Runs off the
// state's strand, on any thread; `progress` may be called any number of times,
// then `done` exactly once with the installed build or the error text. A
// build refused before any work starts (its entry fails the form checks, or
// no thread could be started for it) gets `done` with the error at once,
// without progress, and is tried again as any failed build is.
class PlaytestInstaller {
public:
    virtual ~PlaytestInstaller() = default;
    virtual void install(catalog::CatalogEntry entry, std::string game, std::string sha256,
                         PlaytestProgress progress, PlaytestDone done) = 0;
};

class NullPlaytestInstaller final : public PlaytestInstaller {
public:
    static constexpr std::string_view unavailable = "playtest installs are not available on this host";
    void install(catalog::CatalogEntry entry, std::string game, std::string sha256, PlaytestProgress progress,
                 PlaytestDone done) override;
};

// Starts the installer's background install task with the shared state and
// the install and catalogue directories; the installer keeps its own
// install-status receiver and feeds each report through
// `apply_install_status` on the state's strand, an installed game joining
// the shelf first (`join_shelf_from_install`).
class InstallTaskStarter {
public:
    virtual ~InstallTaskStarter() = default;
    virtual void start(std::shared_ptr<StateHolder> holder, const std::filesystem::path& install_dir,
                       const std::filesystem::path& catalog_dir) = 0;
};

class NullInstallTaskStarter final : public InstallTaskStarter {
public:
    void start(std::shared_ptr<StateHolder> holder, const std::filesystem::path& install_dir,
               const std::filesystem::path& catalog_dir) override;
};

}  // namespace velvary::daemon
