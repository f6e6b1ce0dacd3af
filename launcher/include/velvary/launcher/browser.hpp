#pragma once
// Pages the daemon asks the host's browser to show: the request file watcher,
// the allow-list, the opener (xdg-open) and the host-lobby opener for
// --choose-lobby.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <stop_token>

#include "velvary/platform/browser.hpp"
#include "velvary/platform/owned_thread.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

// The allow-list and the opener are the platform's, shared with the daemon.
using platform::cloud_play_page;
using platform::host_lobby_recovery_url;
using platform::host_lobby_url;
using platform::is_allowed_browser_url;

// Starts xdg-open (found on PATH) with an allowed address (host-lobby pages
// at `web_port` only); does not wait for it.
std::expected<void, std::string> open_url_in_browser(std::string_view url, std::uint16_t web_port = protocol::web_port);
std::expected<void, std::string> open_host_lobby_page(std::uint16_t port = protocol::web_port);

// Watches the request file's folder (inotify) and looks at the file when it
// is written or renamed into place. An allowed address is opened only after
// its file was deleted, so an undeletable request is not opened again and
// again. Host-lobby pages are allowed at `web_port`, the web server's port,
// only. Dropping the watcher stops it at once.
class BrowserRequestWatcher {
public:
    BrowserRequestWatcher(fs::path request_file, std::uint16_t web_port);
    ~BrowserRequestWatcher();
    BrowserRequestWatcher(const BrowserRequestWatcher&) = delete;
    BrowserRequestWatcher& operator=(const BrowserRequestWatcher&) = delete;
    void stop();

private:
    void watch(const std::stop_token& stop);

    fs::path path_;
    std::uint16_t web_port_;
    platform::OwnedThread thread_;
};

// Waits (100 attempts, 100 ms apart) for the web server on 127.0.0.1:`port`,
// then opens the host's lobby page there. The thread ends early when the returned
// handle is dropped.
platform::OwnedThread start_host_lobby_opener(std::uint16_t port = protocol::web_port);

}  // namespace velvary::launcher
