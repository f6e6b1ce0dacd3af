#pragma once
// One streamed HTTP(S) GET for a game download, through the program's one
// HTTP client (velvary/net/http_client.hpp). Certificates are always
// verified, against the system's store or the file named by SSL_CERT_FILE;
// only http and https are spoken, and a download that began on https is
// never redirected to plain http. Blocking: run it off the daemon's strand
// and off the client's own thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velvary/installer/error.hpp"

namespace velvary::net {
class HttpRuntime;
}

namespace velvary::installer {

struct DownloadLimits {
    // The program's HTTP client, which the request runs on; unset, nothing
    // is fetched ("could not create the HTTP client"). Stopping it ends the
    // downloads at once ("download cancelled").
    net::HttpRuntime* http = nullptr;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // From connecting until the whole body has been read.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(300)};
    long max_redirects = 10;
    // Off: a redirect is the final response, its body handed on like any.
    bool follow_redirects = true;
    // Which final statuses reach the handlers: 200 to 299 only, or every
    // status below 400.
    bool accept_below_400 = false;
    // Asked while the transfer runs; true stops it ("download cancelled").
    std::function<bool()> cancelled;
    // The clock the total limit is measured by; empty means the steady
    // clock. The client's own timer stays on the steady clock as a backstop.
    std::function<std::chrono::steady_clock::time_point()> now;
};

struct FetchHandlers {
    // Once, when the final response's headers are in and its status is
    // 2xx: the stated length, when there is one.
    std::function<std::expected<void, InstallError>(std::optional<std::uint64_t> length)> begin;
    // Each piece of the body, in order, after `begin`.
    std::function<std::expected<void, InstallError>(std::span<const char> chunk)> chunk;
};

// Runs the request. The client's failures (connecting, TLS, time-outs, a
// body cut short) are DownloadFailed with its text; a final status outside
// 200 to 299 (or from 400 with accept_below_400) is DownloadFailed "HTTP <code> <reason> fetching <url>" and
// calls neither handler; a handler's error stops the transfer and is the
// result.
std::expected<void, InstallError> fetch(const std::string& url, const DownloadLimits& limits, const FetchHandlers& handlers);

}  // namespace velvary::installer
