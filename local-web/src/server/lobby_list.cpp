#include "velvary/local_web/server/lobby_list.hpp"

#include "velvary/platform/browser.hpp"

namespace velvary::local_web {

std::expected<LobbyConfig, unsigned> lobby_config_load(const WebSettings& settings) {
    if (!settings.lobby_files) return std::unexpected(501u);
    return *settings.lobby_files;
}

std::optional<LobbyConfig> lobby_config(const WebSettings& settings) { return settings.lobby_files; }

std::expected<void, std::string> open_in_browser(const WebSettings& settings, std::string_view url) {
    return open_in_browser(settings.browser_request, url);
}

}  // namespace velvary::local_web
