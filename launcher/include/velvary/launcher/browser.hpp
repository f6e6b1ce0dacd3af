#pragma once
// Pages the daemon asks the host's browser to show: the request file watcher,
// the allow-list, the opener (xdg-open) and the host-lobby opener for
// --choose-lobby.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "velvary/platform/browser.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

// The allow-list and the opener are the platform's, shared with the daemon.
using platform::cloud_play_page;
using platform::host_lobby_recovery_url;
using platform::host_lobby_url;
using platform::is_allowed_browser_url;

// Starts xdg-open (found on PATH) with an allowed address; does not wait for it.
std::expected<void, std::string> open_url_in_browser(std::string_view url);
std::expected<void, std::string> open_host_lobby_page();

// Polls the request file every 250 ms. An allowed address is opened only
// after its file was deleted, so an undeletable request is not opened again
// and again. Dropping the watcher stops it at once.
class BrowserRequestWatcher {
public:
    explicit BrowserRequestWatcher(fs::path request_file);
    ~BrowserRequestWatcher();
    BrowserRequestWatcher(const BrowserRequestWatcher&) = delete;
    BrowserRequestWatcher& operator=(const BrowserRequestWatcher&) = delete;
    void stop();

private:
    void watch();

    fs::path path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Waits (100 attempts, 100 ms apart) for the web server on 127.0.0.1:7913,
// then opens the host's lobby page. Runs on a detached thread.
void spawn_host_lobby_opener();

}  // namespace velvary::launcher
