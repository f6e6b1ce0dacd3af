#pragma once
// What the web server takes from the program's environment, read once at
// start-up (the daemon reads it beside its own configuration) and handed to
// the server, its routes and its onboarding. Nothing after start-up looks a
// variable up by name. The defaults are what a run without the variables does.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velvary/common/lobby_list.hpp"
#include "velvary/platform/environment.hpp"
#include "velvary/protocol/lan_address.hpp"

namespace velvary::local_web {

struct WebSettings {
    // players.json (VELVARY_PLAYER_MEMORY, else under LOCALAPPDATA,
    // XDG_DATA_HOME or the home folder), or why there is none: then the
    // web server does not start.
    std::expected<std::filesystem::path, std::string> player_memory =
        std::unexpected(std::string("no player memory file named"));
    // The port bound: protocol::web_port, or VELVARY_TEST_WEB_PORT when that
    // holds a port number (tests only); 0 binds any free port.
    std::uint16_t port = protocol::web_port;
    // VELVARY_CLOUD_URL as set; VELVARY_OFFLINE=1 turns the cloud off.
    std::optional<std::string> cloud_url;
    bool offline = false;
    // VELVARY_DEV_WEB_DIR and VELVARY_DEV_CATALOG_DIR.
    std::optional<std::filesystem::path> dev_web_dir;
    std::optional<std::filesystem::path> dev_catalog_dir;
    // VELVARY_LOBBY_CONFIG, VELVARY_LOCAL_GAMES and VELVARY_BUNDLED_LOBBIES:
    // none unless the first two are set (set but empty counts as set).
    std::optional<common::LobbyConfig> lobby_files;
    // VELVARY_BROWSER_REQUEST: where the launcher is asked to open a page.
    std::optional<std::filesystem::path> browser_request;
    // VELVARY_ONBOARDING_FILE.
    std::optional<std::filesystem::path> onboarding_file;
    // The catalogue folder (VELVARY_CATALOG, else beside the executable;
    // none: beside the executable) and VELVARY_PUBLISHED_CATALOG.
    std::optional<std::filesystem::path> catalog_dir;
    std::optional<std::filesystem::path> published_catalog;
};

WebSettings read_web_settings(const platform::Environment& environment);

}  // namespace velvary::local_web
