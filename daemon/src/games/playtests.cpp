/*
 * Holds the rules for installing a test build: how its key is formed, when an attempt may start
 * and what tagline it gets. The null classes fill the installer and starter roles without
 * installing anything.
 */
#include "velvary/daemon/games/playtests.hpp"

#include "velvary/platform/own_platform.hpp"

namespace velvary::daemon {

// Folds A-Z to lower case, so digests that differ only in letter case name the same build: "AB12"
// becomes "ab12".
std::string playtest_build_key(std::string_view sha256) {
    std::string key(sha256);
    for (auto& ch : key)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

bool should_install_playtest(const PlaytestRecord* record, std::string_view key,
                             std::chrono::steady_clock::time_point now) {
    if (!record || record->sha256 != key) return true;
    // The same build without a failure is either still installing or already installed.
    if (!record->failed_at) return false;
    return now - *record->failed_at >= playtest_retry_after;
}

std::string playtest_tagline(const std::map<std::string, std::string>& versions) {
    if (auto it = versions.find(std::string(platform::own_platform_key)); it != versions.end())
        return "Test build " + it->second + ", newer than the store version";
    return "Test build, newer than the store version";
}

void NullPlaytestInstaller::install(catalog::CatalogEntry, std::string, std::string, PlaytestProgress,
                                    PlaytestDone done) {
    // Reports the failure from inside install, before it returns, so a caller must be ready for
    // done by then.
    done(std::unexpected(std::string(unavailable)));
}

void NullInstallTaskStarter::start(std::shared_ptr<StateHolder>, const std::filesystem::path&,
                                   const std::filesystem::path&) {}

}  // namespace velvary::daemon
