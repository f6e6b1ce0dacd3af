/*
 * Opens pages in the user's browser from two background threads. One watches for a request file,
 * takes the URL out of it and opens it; the other waits until something accepts connections on the
 * local web port, then opens the lobby page once. Both end in open_url_in_browser and drop its
 * error, so a page that fails to open is not tried again.
 */
#include "velvary/launcher/browser.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velvary/platform/fd_wait.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::launcher {

namespace {

// A file that cannot be read and one that is not UTF-8 both count as no request, so watch leaves
// them in place.
std::optional<std::string> read_request(const fs::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text || !protocol::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::expected<void, std::string> open_url_in_browser(std::string_view url, std::uint16_t web_port) {
    auto opened = platform::open_in_host_browser(url, web_port);
    if (!opened) return std::unexpected(opened.error().message);
    return {};
}

std::expected<void, std::string> open_host_lobby_page(std::uint16_t port) {
    return open_url_in_browser(host_lobby_url(port), port);
}

// The thread reaches path_ and web_port_ through `this`, so the object must stay at one address
// while it runs, and the destructor stops it before those members go.
BrowserRequestWatcher::BrowserRequestWatcher(fs::path request_file, std::uint16_t web_port)
    : path_(std::move(request_file)), web_port_(web_port) {
    auto started = platform::OwnedThread::start("browser-watch", [this](std::stop_token stop, platform::Wakeup&) { watch(stop); });
    // Without the thread no page is opened for the daemon; the evening goes on.
    if (started) thread_ = std::move(*started);
}

BrowserRequestWatcher::~BrowserRequestWatcher() { stop(); }

void BrowserRequestWatcher::stop() { thread_.stop(); }

namespace {

// Whether the folder's events name the request file (or the queue overflowed,
// so that any of them might have).
bool events_name(int fd, const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    for (;;) {
        // The descriptor does not block, so reading goes on until the queue is empty, even after a
        // match; one look at the file then answers for all the events read.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return named;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0) named = true;
            if (event->len > 0 && name == event->name) named = true;
            // Records vary in size: `len` counts the name with its padding zeros, and is 0 when
            // there is no name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

// The watch is set up before the first read, so a request written in between still leaves an
// event. The folder is watched, not the file, because the file may not exist yet and a rename puts
// a different one in its place.
void BrowserRequestWatcher::watch(const std::stop_token& stop) {
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const bool watched =
        events >= 0 && ::inotify_add_watch(events, path_.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
    const std::string name = path_.filename().string();
    for (;;) {
        bool opened = false;
        // Any other text is left in its file.
        if (auto url = read_request(path_); url && is_allowed_browser_url(*url, web_port_)) {
            std::error_code ec;
            // Removing comes first, so a request is opened at most once. If the file cannot be
            // removed the page is not opened, or later looks would open it again.
            if (fs::remove(path_, ec) && !ec) {
                (void)open_url_in_browser(*url, web_port_);
                opened = true;
            }
        }
        if (opened) continue;
        // Where the folder cannot be watched, the file is looked at every 250 ms.
        bool look = false;
        // Events about other files in the folder leave `look` false, and the thread goes back to
        // waiting.
        while (!look) {
            const auto woke = platform::wait_readable(watched ? events : -1, stop,
                                                      watched ? std::nullopt : std::optional(std::chrono::milliseconds(250)));
            if (woke == platform::FdWait::stopped || woke == platform::FdWait::failed) {
                if (events >= 0) ::close(events);
                return;
            }
            look = woke == platform::FdWait::timed_out || events_name(events, name);
        }
    }
}

namespace {

// True when a connection is accepted, whoever is listening; nothing is sent over it.
bool web_server_answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // With no listener, a port of the ephemeral range can be joined to itself
    // (the kernel picks it as the source too): that is no web server.
    if (connected) {
        sockaddr_in own{};
        socklen_t size = sizeof own;
        // Both ports are in network byte order, so they compare without conversion.
        connected = ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0 && own.sin_port != address.sin_port;
    }
    ::close(fd);
    return connected;
}

}  // namespace

platform::OwnedThread start_host_lobby_opener(std::uint16_t port) {
    auto started = platform::OwnedThread::start("lobby-opener", [port](std::stop_token stop, platform::Wakeup& wakeup) {
        // With 100 tries and a pause of 100 ms after each failure, it gives up after about 10 s
        // and opens no page.
        for (int attempt = 0; attempt < 100 && !stop.stop_requested(); ++attempt) {
            if (web_server_answers(port)) {
                (void)open_host_lobby_page(port);
                return;
            }
            (void)wakeup.wait_for(stop, std::chrono::milliseconds(100));
        }
    });
    if (!started) return {};
    return std::move(*started);
}

}  // namespace velvary::launcher
