/*
 * Fills one LauncherConfig from the environment passed in. Some variables are kept just as they
 * are set, others are dropped when empty or turned into a port, a folder or a flag.
 */
#include "velvary/launcher/config.hpp"

#include "velvary/platform/update_framework.hpp"

namespace velvary::launcher {

namespace {

// Treats a variable that is set but empty as unset, so DISPLAY="" alone does not count as a
// display.
std::optional<std::string> filled(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

LauncherConfig read_launcher_config(const platform::Environment& env) {
    LauncherConfig config;
    config.log_filter = env.get("VELVARY_LOG");
    config.data_dir = env.get("VELVARY_DATA_DIR");
    config.local_app_data = env.get("LOCALAPPDATA");
    config.xdg_data_home = env.get("XDG_DATA_HOME");
    const auto home = env.get("HOME");
    // home_dir gets a view into `home`, so that string has to stay alive across the call.
    config.home = platform::home_dir(home ? std::optional<std::string_view>(*home) : std::nullopt);
    config.catalog_feed = env.get("VELVARY_CATALOG_FEED");
    config.web_port = protocol::web_port_from_setting(env.get("VELVARY_TEST_WEB_PORT"));
    if (auto tmp = env.get("TMPDIR"); tmp && tmp->starts_with('/')) config.temp_dir = *tmp;
    config.tls_ca_file = filled(env, "SSL_CERT_FILE");
    config.update_feed = filled(env, platform::update_feed_setting);
    config.has_display = filled(env, "DISPLAY") || filled(env, "WAYLAND_DISPLAY");
    return config;
}

}  // namespace velvary::launcher
