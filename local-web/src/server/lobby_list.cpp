#include "velvary/local_web/server/lobby_list.hpp"

#include "velvary/platform/browser.hpp"

namespace velvary::local_web {

namespace fs = std::filesystem;

std::expected<LobbyConfig, unsigned> lobby_config_load(const EnvLookup& env) {
    auto selected = env("VELVARY_LOBBY_CONFIG");
    if (!selected) return std::unexpected(501u);
    auto local = env("VELVARY_LOCAL_GAMES");
    if (!local) return std::unexpected(501u);
    LobbyConfig config{fs::path(*selected), fs::path(*local), std::nullopt};
    if (auto package = env("VELVARY_BUNDLED_LOBBIES")) config.package_lobbies_path = fs::path(*package);
    return config;
}

std::optional<LobbyConfig> lobby_config(const EnvLookup& env) {
    auto config = lobby_config_load(env);
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::expected<void, std::string> open_in_browser(const EnvLookup& env, std::string_view url) {
    std::optional<fs::path> file;
    if (auto named = env("VELVARY_BROWSER_REQUEST")) file = fs::path(*named);
    return open_in_browser(file, url);
}

}  // namespace velvary::local_web
