#include "velvary/installer/download.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "velvary/net/http_runtime.hpp"

namespace velvary::installer {

std::expected<void, InstallError> fetch(const std::string& url, const DownloadLimits& limits, const FetchHandlers& handlers) {
    if (!limits.http) return std::unexpected(InstallError::download_failed("could not create the HTTP client"));
    using Clock = std::chrono::steady_clock;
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
        if (now() - started >= limits.total_timeout) timed_out = true;
        if (!timed_out && limits.cancelled && limits.cancelled()) cancelled = true;
        return !timed_out && !cancelled;
    };

    net::HttpRequest request;
    request.url = url;
    // The client never lets a redirect from https drop to plain http.
    request.allow_plain_http = true;
    request.max_redirects = limits.follow_redirects ? static_cast<unsigned>(std::max(limits.max_redirects, 0L)) : 0;
    request.connect_timeout = limits.connect_timeout;
    request.timeout = limits.total_timeout;
    // The handlers set the downloads' own caps.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    request.on_head = [&](long status, std::optional<std::uint64_t> length) {
        const bool accepted = limits.accept_below_400 ? status < 400 : (status >= 200 && status <= 299);
        if (!accepted) {
            refused_status = status;
            return false;
        }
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
    if (failure) return std::unexpected(std::move(*failure));
    if (refused_status != 0) {
        return std::unexpected(InstallError::download_failed(fmt::format("HTTP {} fetching {}", http_status_text(refused_status), url)));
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

std::string http_status_text(long code) {
    std::string_view reason;
    switch (code) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 102: reason = "Processing"; break;
        case 103: reason = "Early Hints"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non-Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 207: reason = "Multi-Status"; break;
        case 208: reason = "Already Reported"; break;
        case 226: reason = "IM Used"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 305: reason = "Use Proxy"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 425: reason = "Too Early"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: reason = "<unknown status code>"; break;
    }
    return fmt::format("{} {}", code, reason);
}

}  // namespace velvary::installer
