#include "velvary/launcher/browser.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velvary/protocol/utf8.hpp"

namespace velvary::launcher {

namespace {

std::optional<std::string> read_request(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !protocol::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::expected<void, std::string> open_url_in_browser(std::string_view url) {
    auto opened = platform::open_in_host_browser(url);
    if (!opened) return std::unexpected(opened.error().message);
    return {};
}

std::expected<void, std::string> open_host_lobby_page() { return open_url_in_browser(host_lobby_url); }

BrowserRequestWatcher::BrowserRequestWatcher(fs::path request_file) : path_(std::move(request_file)) {
    thread_ = std::thread([this] { watch(); });
}

BrowserRequestWatcher::~BrowserRequestWatcher() { stop(); }

void BrowserRequestWatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BrowserRequestWatcher::watch() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        bool opened = false;
        if (auto url = read_request(path_); url && is_allowed_browser_url(*url)) {
            std::error_code ec;
            if (fs::remove(path_, ec) && !ec) {
                (void)open_url_in_browser(*url);
                opened = true;
            }
        }
        if (opened) continue;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    }
}

namespace {

bool web_server_answers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7913);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

void spawn_host_lobby_opener() {
    std::thread([] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (web_server_answers()) {
                (void)open_host_lobby_page();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

}  // namespace velvary::launcher
