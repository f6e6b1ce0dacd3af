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

#include "velvary/platform/process.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::launcher {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_allowed_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    return value >= 1024;
}

std::optional<std::string> read_request(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !protocol::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

bool is_allowed_browser_url(std::string_view url) {
    if (url == host_lobby_url || url == host_lobby_recovery_url) return true;
    constexpr std::string_view fragment = "#desktop=";
    if (!url.starts_with(cloud_play_page) || url.substr(cloud_play_page.size()).substr(0, fragment.size()) != fragment) {
        return false;
    }
    std::string_view rest = url.substr(cloud_play_page.size() + fragment.size());
    const auto port_at = rest.find("&port=");
    if (port_at == std::string_view::npos) return false;
    const std::string_view desktop = rest.substr(0, port_at);
    rest = rest.substr(port_at + 6);
    const auto platform_at = rest.find("&platform=");
    if (platform_at == std::string_view::npos) return false;
    const std::string_view port = rest.substr(0, platform_at);
    const std::string_view platform = rest.substr(platform_at + 10);
    if (desktop.size() != 32) return false;
    for (char c : desktop) {
        if (!is_hex(c)) return false;
    }
    if (!is_allowed_port(port)) return false;
    return platform == "mac" || platform == "linux" || platform == "windows";
}

std::expected<void, std::string> open_url_in_browser(std::string_view url) {
    platform::SpawnOptions command;
    command.program = "xdg-open";
    command.args = {std::string(url)};
    command.stdin_stream = platform::Stdio::null();
    // The browser outlives the thread that asked for it.
    command.parent_death_signal = 0;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(child.error().message);
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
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
