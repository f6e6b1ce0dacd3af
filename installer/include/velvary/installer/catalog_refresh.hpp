#pragma once
// Keeping the published catalogue current: the feed is fetched over HTTPS
// (no credentials, no redirects, 15 s for the whole exchange, at most
// 16 MiB), checked as a hosted catalogue and, when its bytes differ from the
// file on disk, stored byte for byte through a temporary file, a full sync
// and one rename, so a reader sees the whole old file or the whole new one.
// The task repeats this every 900 s and runs a prewarm pass after each
// change. Everything here blocks: callers give the task a thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/log.hpp"
#include "velvary/installer/prewarm.hpp"

namespace velvary::installer {

inline constexpr std::size_t catalog_body_limit = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds catalog_refresh_period{900};
inline constexpr std::string_view catalog_temp_prefix = ".catalog-";

enum class RefreshOutcome { changed, unchanged };

// No redirects, a 15 s total time-out, every status below 400 handed on.
DownloadLimits catalog_feed_limits();

// One pass: the outcome, or the failure text for people.
std::expected<RefreshOutcome, std::string> refresh_published_catalog(const std::string& feed,
                                                                     const std::filesystem::path& published,
                                                                     const DownloadLimits& limits = catalog_feed_limits());

// Schema 1, the hosted-entry rules, a games list of at most 16 MiB as JSON
// and a revision of 64 hexadecimal digits.
std::expected<void, std::string> check_published_catalog(const catalog::PublishedCatalog& document);

// Creates `temporary` (it must not exist), writes the bytes, syncs data and
// metadata, and renames it over `target` (platform's owner-only writer).
std::expected<void, std::error_code> replace_catalog_file(const std::filesystem::path& temporary, std::string_view bytes,
                                                          const std::filesystem::path& target);

// The task's time: `sleep_until` returns false when the task is to end.
class RefreshClock {
public:
    virtual ~RefreshClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual bool sleep_until(std::chrono::steady_clock::time_point due) = 0;
};

// Runs `tick` at the start and then at the start plus whole periods; a tick
// that overruns makes the overdue ones run at once, one after the other,
// never skipped or shifted. Ends when the clock says so.
void run_on_schedule(RefreshClock& clock, std::chrono::steady_clock::duration period, const std::function<void()>& tick);

struct RefreshSettings {
    std::filesystem::path published;
    std::string feed;
    std::filesystem::path catalog_dir;
    std::filesystem::path install_dir;
    std::optional<StatusSender> status;
    InstallerLog log;
    DownloadLimits feed_limits = catalog_feed_limits();
    // For the prewarm pass after a change.
    DownloadLimits install_limits;
    std::function<bool()> stopping;
};

// The refresh loop: logs "Published game catalog refreshed" and runs a
// prewarm pass after each change, warns "Keeping the offline game catalog"
// with the failure, and is silent when nothing changed.
void catalog_refresh_task(const RefreshSettings& settings, RefreshClock& clock);

}  // namespace velvary::installer
