/*
 * Fetches the published catalogue, checks it and replaces the stored copy only when the bytes
 * differ. refresh_published_catalog does one such round, and catalog_refresh_task repeats it on a
 * fixed schedule until the clock ends the loop. The stored file is not touched before the URL,
 * size, parse and content checks have passed, so a bad feed leaves the previous catalogue in use.
 * A changed catalogue also starts a prewarm pass, built from the same settings.
 */
#include "velvary/installer/catalog_refresh.hpp"

#include <fmt/format.h>

#include "file_ops.hpp"
#include "velvary/catalog/validate.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

// Redirects are off while statuses below 400 are accepted, so a 302 that reaches fetch's status
// test passes it, and its body is then judged by the parse and the checks like any other.
DownloadLimits catalog_feed_limits() {
    DownloadLimits limits;
    limits.total_timeout = std::chrono::seconds(15);
    limits.follow_redirects = false;
    limits.max_redirects = 0;
    limits.accept_below_400 = true;
    return limits;
}

namespace {

constexpr std::string_view too_large = "Catalog exceeds 16 MiB";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string joined(const catalog::Problems& problems) {
    std::string out;
    for (const auto& p : problems) {
        if (!out.empty()) out += "; ";
        out += p;
    }
    return out;
}

}  // namespace

// Stops at the first failing group: schema, then entries, then revision. Problems with the entries
// are reported together, so two of them, "a" and "b", read "a; b".
std::expected<void, std::string> check_published_catalog(const catalog::PublishedCatalog& document) {
    if (document.schema != 1) return std::unexpected(std::string("Unsupported catalog schema"));
    if (auto problems = catalog::check_hosted_entry(document.games)) return std::unexpected(joined(*problems));
    std::string games;
    catalog::write_catalog_entries_json(document.games, games);
    const auto& revision = document.revision;
    // Only the form is tested here: exactly 64 hex digits, upper or lower case.
    if (revision.size() != 64 || !std::all_of(revision.begin(), revision.end(), is_hex)) {
        return std::unexpected(std::string("Invalid catalog revision"));
    }
    // The games list written again is the entry count's second limit; the
    // feed's contract reports it with the revision's text.
    if (games.size() > catalog_body_limit) return std::unexpected(std::string("Invalid catalog revision"));
    return {};
}

std::expected<void, std::error_code> replace_catalog_file(const fs::path& temporary, std::string_view bytes,
                                                          const fs::path& target) {
    auto written = platform::replace_owner_only_file(target, bytes, {temporary, true});
    if (!written) return std::unexpected(written.error().code);
    return {};
}

std::expected<RefreshOutcome, std::string> refresh_published_catalog(const std::string& feed, const fs::path& published,
                                                                     const DownloadLimits& limits) {
    auto url = zorbin::Url::parse(feed);
    if (!url) return std::unexpected(std::string("Invalid catalog URL"));
    if (url->scheme() != "https" || !url->host() || url->host()->empty() || !url->username().empty() ||
        !url->password().empty() || url->fragment()) {
        return std::unexpected(std::string("Catalog feeds require HTTPS without credentials"));
    }

    std::string body;
    FetchHandlers handlers{
        {},
        [&](std::span<const char> chunk) -> std::expected<void, InstallError> {
            // Tested before the append, so body does not grow past the limit. A total equal to the
            // limit passes; one byte more refuses the whole chunk, and fetch hands this error
            // back.
            if (body.size() + chunk.size() > catalog_body_limit) {
                return std::unexpected(InstallError::download_failed(std::string(too_large)));
            }
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    // What was checked is what is fetched: the parsed form, not the raw text.
    if (auto fetched = fetch(url->serialize(), limits, handlers); !fetched) return std::unexpected(fetched.error().text);

    auto document = catalog::PublishedCatalog::read_json(body);
    if (!document) return std::unexpected(document.error().text());
    if (auto checked = check_published_catalog(*document); !checked) return std::unexpected(checked.error());

    // A stored file that is missing or cannot be read counts as different and is written again.
    // The comparison is on raw bytes, so a feed that differs only in white space is a change too.
    if (auto stored = detail::read_whole_file(published); stored && *stored == body) return RefreshOutcome::unchanged;

    // Neither an empty path nor a bare root names a file that could be replaced.
    if (published.empty() || published == published.root_path()) return std::unexpected(std::string("Missing catalog parent"));
    const fs::path parent = published.parent_path();
    // A bare file name has an empty parent: there is nothing to create, and the temporary becomes
    // a relative name as well.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(os_error_text(ec));
    }
    // A sibling of the target, with a random part so that two refreshes at the same time do not
    // share a working name.
    const fs::path temporary = parent / fmt::format("{}{}", catalog_temp_prefix, json::Uuid::random_v4().to_string());
    auto replaced = replace_catalog_file(temporary, body, published);
    // Cleared away after success and failure alike. A name that no longer exists is no error for
    // fs::remove, and its result is dropped so that the error of the replacement is the one
    // reported.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (!replaced) return std::unexpected(os_error_text(replaced.error()));
    return RefreshOutcome::changed;
}

// Deadlines are counted from the start, not from the end of the last tick, so they do not drift.
// With a period of 10 s and a tick of 3 s, ticks begin at 0, 10 and 20 s, not at 0, 13 and 26. The
// loop ends only when sleep_until returns false, so a stop is noticed between ticks.
void run_on_schedule(RefreshClock& clock, std::chrono::steady_clock::duration period, const std::function<void()>& tick) {
    const auto start = clock.now();
    for (std::uint64_t n = 0;; ++n) {
        if (!clock.sleep_until(start + period * n)) return;
        tick();
    }
}

void catalog_refresh_task(const RefreshSettings& settings, RefreshClock& clock) {
    run_on_schedule(clock, catalog_refresh_period, [&] {
        auto outcome = refresh_published_catalog(settings.feed, settings.published, settings.feed_limits);
        // A failed round ends only this tick; the next one tries again.
        if (!outcome) {
            log_line(settings.log, LogLevel::warn, daemon_log_target, "Keeping the offline game catalog",
                     {{"error", outcome.error()}});
            return;
        }
        if (*outcome == RefreshOutcome::unchanged) return;
        log_line(settings.log, LogLevel::info, daemon_log_target, "Published game catalog refreshed");
        PrewarmPass pass;
        pass.catalog_dir = settings.catalog_dir;
        pass.published = settings.published;
        pass.install_dir = settings.install_dir;
        pass.status = settings.status;
        pass.log = settings.log;
        pass.limits = settings.install_limits;
        pass.stopping = settings.stopping;
        prewarm_eligible_games(std::move(pass));
    });
}

}  // namespace velvary::installer
