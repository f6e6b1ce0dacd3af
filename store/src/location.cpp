#include "velvary/store/location.hpp"

#include <fstream>
#include <sstream>

#include <cstdlib>

namespace velvary::store {

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path data_dir(const EnvLookup& env) {
    if (auto local = env("LOCALAPPDATA")) return std::filesystem::path(*local);
    if (auto xdg = env("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
    if (auto home = env("HOME")) return std::filesystem::path(*home) / ".local/share";
    return std::filesystem::path(".local/share");
}

std::filesystem::path store_dir(const EnvLookup& env) {
    if (auto store = env("VELVARY_STORE")) return std::filesystem::path(*store);
    return data_dir(env) / "velvary/store";
}

std::filesystem::path legacy_settings_path(const EnvLookup& env) {
    return data_dir(env) / "velvary/player-settings.json";
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

}  // namespace velvary::store
