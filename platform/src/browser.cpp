#include "velvary/platform/browser.hpp"

#include <cerrno>
#include <string>

#include "velvary/platform/process.hpp"

namespace velvary::platform {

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

// The shell starts xdg-open in the background and ends at once, so nothing
// is left for this process to wait for; the address stays an argument ($1),
// never part of the script.
constexpr std::string_view opener_script =
    "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
    "xdg-open \"$1\" </dev/null &\n";

}  // namespace

std::string host_lobby_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/host/lobby"; }

std::string host_lobby_recovery_url(std::uint16_t port) { return host_lobby_url(port) + "?recovery=1"; }

bool is_allowed_browser_url(std::string_view url, std::uint16_t web_port) {
    // The web server's own pages, on its own port only: another local
    // service's page of that path is no page of ours.
    if (url.starts_with("http://")) return url == host_lobby_url(web_port) || url == host_lobby_recovery_url(web_port);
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

Result<void> open_in_host_browser(std::string_view url, std::uint16_t web_port) {
    if (!is_allowed_browser_url(url, web_port)) return std::unexpected(invalid_input("not an address Velvary opens"));
    SpawnOptions command;
    command.program = "/bin/sh";
    command.args = {"-c", std::string(opener_script), "sh", std::string(url)};
    command.stdin_stream = Stdio::null();
    // The browser outlives whoever asked for it.
    command.parent_death_signal = 0;
    auto shell = spawn(command);
    if (!shell) return std::unexpected(shell.error());
    auto ended = shell->wait();
    if (!ended) return std::unexpected(ended.error());
    if (ended->code() == 127) return std::unexpected(os_error(ENOENT, "xdg-open"));
    if (!ended->success()) return std::unexpected(invalid_input("xdg-open could not be started"));
    return {};
}

}  // namespace velvary::platform
