#pragma once
// What the environment says about this launcher's run, read once as it
// starts and handed down; nothing after that looks at a variable again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velvary/platform/environment.hpp"
#include "velvary/platform/home_dir.hpp"
#include "velvary/protocol/lan_address.hpp"

namespace velvary::launcher {

struct LauncherConfig {
    // VELVARY_LOG: the log levels.
    std::optional<std::string> log_filter;
    // VELVARY_DATA_DIR, LOCALAPPDATA and XDG_DATA_HOME: where the user's
    // data lives and the desktop entry for play links goes.
    std::optional<std::string> data_dir;
    std::optional<std::string> local_app_data;
    std::optional<std::string> xdg_data_home;
    // HOME, else the password database's home of the user.
    platform::HomeDir home = std::unexpected(std::string("no home folder: HOME is not set"));
    // VELVARY_CATALOG_FEED: handed on to the daemon.
    std::optional<std::string> catalog_feed;
    // VELVARY_TEST_WEB_PORT: the port the daemon's web server binds (it reads
    // the same setting).
    std::uint16_t web_port = protocol::web_port;
    // TMPDIR when it is an absolute path, else /tmp: where covers are copied.
    std::filesystem::path temp_dir = "/tmp";
    // SSL_CERT_FILE when set and not empty: what the TLS clients trust.
    std::optional<std::string> tls_ca_file;
    // VELVARY_TEST_UPDATE_FEED when set and not empty: the release feed.
    std::optional<std::string> update_feed;
    // DISPLAY or WAYLAND_DISPLAY set and not empty.
    bool has_display = false;
};

LauncherConfig read_launcher_config(const platform::Environment& env);

}  // namespace velvary::launcher
