/*
 * Runs one HTTP transfer, feeds its length and body pieces to the caller's handlers and turns each
 * way it can end into success or one InstallError. The callbacks given to the client note in
 * shared locals why they stopped the transfer. After the request returns, those notes are read in
 * a fixed order, and the client's own message is used only when none of them applies.
 */
#include "velvary/installer/download.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "velvary/net/http_runtime.hpp"
#include "velvary/net/http_status.hpp"

namespace velvary::installer {

std::expected<void, InstallError> fetch(const std::string& url, const DownloadLimits& limits, const FetchHandlers& handlers) {
    if (!limits.http) return std::unexpected(InstallError::download_failed("could not create the HTTP client"));
    using Clock = std::chrono::steady_clock;
    // An injected clock rules only the test in go_on; the client is given the total timeout
    // separately and does its own timing.
    const auto now = [&] { return limits.now ? limits.now() : Clock::now(); };
    const Clock::time_point started = now();
    long refused_status = 0;
    bool timed_out = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::optional<InstallError> failure;
    // The injected clock and the run's end are looked at with every piece;
    // the client's own timer and stop() cover a transfer that stalls.
    const auto go_on = [&] {
        // The limit itself is already too late: with 15 s allowed, a piece seen at exactly 15 s is
        // refused. A late piece skips the cancel test, so one call does not set both flags.
        if (now() - started >= limits.total_timeout) timed_out = true;
        if (!timed_out && limits.cancelled && limits.cancelled()) cancelled = true;
        return !timed_out && !cancelled;
    };

    net::HttpRequest request;
    request.url = url;
    // The client never lets a redirect from https drop to plain http.
    request.allow_plain_http = true;
    // A negative limit becomes 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    request.max_redirects = limits.follow_redirects ? static_cast<unsigned>(std::max(limits.max_redirects, 0L)) : 0;
    request.connect_timeout = limits.connect_timeout;
    request.timeout = limits.total_timeout;
    // The handlers set the downloads' own caps.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    request.on_head = [&](long status, std::optional<std::uint64_t> length) {
        // A 304 passes under accept_below_400 and is refused without it.
        const bool accepted = limits.accept_below_400 ? status < 400 : (status >= 200 && status <= 299);
        if (!accepted) {
            refused_status = status;
            return false;
        }
        // Reached only for an accepted status, so a refused reply does not make the handler open
        // its file.
        if (handlers.begin) {
            if (auto ok = handlers.begin(length); !ok) {
                failure = std::move(ok.error());
                return false;
            }
        }
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        if (!go_on()) return false;
        // Counted before the handler runs, so the figure in the timeout text is bytes received,
        // not bytes stored.
        received += piece.size();
        if (handlers.chunk) {
            if (auto ok = handlers.chunk(std::span<const char>(piece.data(), piece.size())); !ok) {
                failure = std::move(ok.error());
                return false;
            }
        }
        return true;
    };

    const auto reply = limits.http->request(std::move(request));
    // A handler's own error goes first because it is the cause of the stop; whatever the client
    // reports then is only a consequence.
    if (failure) return std::unexpected(std::move(*failure));
    if (refused_status != 0) {
        return std::unexpected(InstallError::download_failed(fmt::format("HTTP {} fetching {}", net::http_status_text(refused_status), url)));
    }
    if (cancelled || (!reply && reply.error().kind == net::HttpFailure::stopped))
        return std::unexpected(InstallError::download_failed("download cancelled"));
    if (timed_out) {
        return std::unexpected(InstallError::download_failed(fmt::format(
            "Operation timed out after {} milliseconds with {} bytes received", limits.total_timeout.count(), received)));
    }
    if (!reply) return std::unexpected(InstallError::download_failed(reply.error().message));
    return {};
}

}  // namespace velvary::installer
