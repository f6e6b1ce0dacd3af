/*
 * Reads the environment into a WebSettings once, so later code can work from plain values. Unset
 * variables mostly become empty optionals, while the memory path, the port and the catalogue
 * folder go through helpers that take the unset case as well.
 */
#include "velvary/local_web/server/web_settings.hpp"

#include "velvary/installer/catalog_files.hpp"
#include "velvary/local_web/player_memory.hpp"
#include "velvary/platform/home_dir.hpp"
#include "velvary/platform/instance_lock.hpp"

namespace velvary::local_web {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> path_of(const platform::Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    if (!value) return std::nullopt;
    return fs::path(*value);
}

}  // namespace

WebSettings read_web_settings(const platform::Environment& environment) {
    WebSettings settings;
    MemoryPathEnv memory_env;
    memory_env.player_memory = environment.get("VELVARY_PLAYER_MEMORY");
    memory_env.local_app_data = environment.get("LOCALAPPDATA");
    memory_env.xdg_data_home = environment.get("XDG_DATA_HOME");
    const auto home = environment.get("HOME");
    // The optional view points into home, which therefore has to stay alive through the call.
    memory_env.home = platform::home_dir(home ? std::optional<std::string_view>(*home) : std::nullopt);
    settings.player_memory = player_memory_path(memory_env);
    settings.port = protocol::web_port_from_setting(environment.get("VELVARY_TEST_WEB_PORT"));
    settings.cloud_url = environment.get("VELVARY_CLOUD_URL");
    // The text has to be exactly 1; an unset variable, 0 or true leave the server online.
    settings.offline = environment.get("VELVARY_OFFLINE") == std::optional<std::string>("1");
    settings.dev_web_dir = path_of(environment, "VELVARY_DEV_WEB_DIR");
    settings.dev_catalog_dir = path_of(environment, "VELVARY_DEV_CATALOG_DIR");
    auto selected = path_of(environment, "VELVARY_LOBBY_CONFIG");
    auto local = path_of(environment, "VELVARY_LOCAL_GAMES");
    // The lobby files need both paths. With one of them unset lobby_files stays as it was, whereas
    // the bundled path may be missing.
    if (selected && local) {
        settings.lobby_files = common::LobbyConfig{*selected, *local, path_of(environment, "VELVARY_BUNDLED_LOBBIES")};
    }
    settings.browser_request = path_of(environment, "VELVARY_BROWSER_REQUEST");
    settings.onboarding_file = path_of(environment, "VELVARY_ONBOARDING_FILE");
    auto executable = platform::current_executable();
    settings.catalog_dir = installer::resolve_catalog_dir_from(
        environment.raw("VELVARY_CATALOG"), executable ? std::optional<fs::path>(*executable) : std::nullopt);
    settings.published_catalog = path_of(environment, "VELVARY_PUBLISHED_CATALOG");
    return settings;
}

}  // namespace velvary::local_web
