#include "velvary/installer/download.hpp"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "velvary/installer/layout.hpp"
#include "velvary/net/trust.hpp"

namespace velvary::installer {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* curl = nullptr;
    const FetchHandlers* handlers = nullptr;
    const DownloadLimits* limits = nullptr;
    Clock::time_point started;
    bool begun = false;
    long refused_status = 0;
    bool timed_out = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::optional<InstallError> failure;

    Clock::time_point now() const { return limits->now ? limits->now() : Clock::now(); }

    bool over_time() {
        if (now() - started >= limits->total_timeout) timed_out = true;
        return timed_out;
    }

    bool stop_asked() {
        if (limits->cancelled && limits->cancelled()) cancelled = true;
        return cancelled;
    }

    // The final response is in: refuse its status or hand its length on.
    bool start() {
        begun = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const bool accepted = limits->accept_below_400 ? status < 400 : (status >= 200 && status <= 299);
        if (!accepted) {
            refused_status = status;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> stated;
        if (length >= 0) stated = static_cast<std::uint64_t>(length);
        if (handlers->begin) {
            if (auto ok = handlers->begin(stated); !ok) {
                failure = std::move(ok.error());
                return false;
            }
        }
        return true;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!t.begun && !t.start()) return CURL_WRITEFUNC_ERROR;
    if (t.over_time() || t.stop_asked()) return CURL_WRITEFUNC_ERROR;
    t.received += bytes;
    if (t.handlers->chunk) {
        if (auto ok = t.handlers->chunk(std::span<const char>(data, bytes)); !ok) {
            t.failure = std::move(ok.error());
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    return (t.over_time() || t.stop_asked()) ? 1 : 0;
}

bool starts_with_https(std::string_view url) { return ascii_lower(url.substr(0, 8)) == "https://"; }

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle) curl_easy_cleanup(handle);
    }
};

}  // namespace

std::expected<void, InstallError> fetch(const std::string& url, const DownloadLimits& limits, const FetchHandlers& handlers) {
    global_init();
    Easy easy;
    if (!easy.handle) return std::unexpected(InstallError::download_failed("could not create the HTTP client"));
    CURL* curl = easy.handle;
    char message[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.curl = curl;
    t.handlers = &handlers;
    t.limits = &limits;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, a redirect may not drop to plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, limits.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read this variable itself; every TLS client here does.
    if (const auto ca = net::tls_ca_file()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    t.started = t.now();
    const CURLcode code = curl_easy_perform(curl);
    // A response without body never reached the body callback.
    if (code == CURLE_OK && !t.begun) t.start();

    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (t.refused_status != 0) {
        return std::unexpected(InstallError::download_failed(fmt::format("HTTP {} fetching {}", http_status_text(t.refused_status), url)));
    }
    if (t.cancelled) return std::unexpected(InstallError::download_failed("download cancelled"));
    if (t.timed_out) {
        return std::unexpected(InstallError::download_failed(fmt::format(
            "Operation timed out after {} milliseconds with {} bytes received", limits.total_timeout.count(), t.received)));
    }
    if (code != CURLE_OK) {
        return std::unexpected(InstallError::download_failed(*message ? std::string(message) : std::string(curl_easy_strerror(code))));
    }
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
