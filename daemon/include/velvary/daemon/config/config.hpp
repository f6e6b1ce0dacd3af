#pragma once
// What the environment says about this run, read once at start-up and
// handed down; nothing after start-up looks at a variable again. Unset
// values leave the defaults, which are what a run without the variables does.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/daemon/games/lobby_list.hpp"
#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/platform/controllers.hpp"
#include "velvary/platform/environment.hpp"
#include "velvary/platform/foreground.hpp"
#include "velvary/platform/media_sessions.hpp"

namespace velvary::daemon {

struct DaemonConfig {
    // VELVARY_STARTUP_GATE: wait for the start byte on standard input.
    bool start_gate = false;
    // VELVARY_LOG (valid UTF-8 only).
    std::optional<std::string> log_filter;
    // NO_COLOR, set and not empty: plain log lines even on a terminal.
    bool no_color = false;
    // VELVARY_ADDR, unless the first argument names the address.
    std::optional<std::string> listen_addr;
    // VELVARY_LIBRARY: the launcher's library file; the demo shelf without it.
    std::optional<std::string> library_file;
    // VELVARY_CATALOG (or beside the executable) and VELVARY_PUBLISHED_CATALOG.
    std::filesystem::path catalog_dir;
    std::optional<std::filesystem::path> published_catalog;
    // VELVARY_LOBBY_GAME ("lobby" without it); none with VELVARY_NO_LOBBY_WATCH.
    std::optional<std::string> lobby;
    // VELVARY_EXIT_WITH_LOBBY: desktop mode, the launcher restarts the daemon.
    bool exit_with_lobby = false;
    // The three update hand-off files.
    std::optional<HandOffPaths> hand_off_paths;
    // VELVARY_LOBBY_CONFIG, VELVARY_LOCAL_GAMES, VELVARY_BUNDLED_LOBBIES.
    std::optional<LobbyConfig> lobby_config;
    // VELVARY_WEB: the local web server runs and the recovery page may open.
    bool web = false;
    // The web server's own settings (its port, the player memory, the cloud
    // origin, the development folders, ...), read from the copy of the
    // environment taken at start.
    local_web::WebSettings web_settings;
    // VELVARY_OVERLAY_KEY when set and not empty (tests); never logged.
    std::optional<OverlayKey> overlay_key;
    // VELVARY_OVERLAY_URL (valid UTF-8 only): handed to launched games.
    std::optional<std::string> overlay_url;
    // VELVARY_ONBOARDING_FILE: polled every second when named.
    std::optional<std::filesystem::path> onboarding_file;
    // VELVARY_BROWSER_REQUEST: the launcher opens the address written there.
    std::optional<std::filesystem::path> browser_request_file;
    // The installer's rule: VELVARY_INSTALL_DIR when set; else
    // "velvary/games" inside the folder named by APPDATA, else inside the
    // XDG data folder (XDG_DATA_HOME, else ~/.local/share, the home from
    // HOME or the password database).
    std::filesystem::path install_dir = std::filesystem::path(".") / "velvary" / "games";
    // Set when there is no install folder by that rule (no home at all):
    // the daemon does not start, rather than install into where it started.
    std::optional<std::string> install_dir_error;
    // VELVARY_NO_PREWARM (any value, the empty one included): no installed
    // catalogue game joins the shelf at start, no background installs, no
    // catalogue refresh.
    bool no_prewarm = false;
    // VELVARY_CATALOG_FEED (valid UTF-8 only): with VELVARY_PUBLISHED_CATALOG,
    // the address the published catalogue is refreshed from.
    std::optional<std::string> catalog_feed;
    // VELVARY_NO_MUSIC: the host's music is not watched.
    bool no_music = false;
    // VELVARY_TEST_NO_CONTROLLERS and VELVARY_TEST_GAMEPAD_SCRIPT.
    bool no_controllers = false;
    std::optional<std::filesystem::path> gamepad_script;
    // VELVARY_TEST_MEDIA_FILE and VELVARY_TEST_FOREGROUND_FILE: test stand-ins
    // for the host's media sessions and foreground window.
    std::optional<std::filesystem::path> media_file;
    std::optional<std::filesystem::path> foreground_file;
    // The desktop: DISPLAY (not empty), WAYLAND_DISPLAY (set and not empty),
    // and the session bus (DBUS_SESSION_BUS_ADDRESS, else the user bus under
    // XDG_RUNTIME_DIR) where the media players are.
    std::optional<std::string> x_display;
    bool wayland = false;
    std::optional<std::string> session_bus;
    // SSL_CERT_FILE when set and not empty: what the TLS clients trust.
    std::optional<std::string> tls_ca_file;
    // The copy of the environment taken at start, from which the player
    // store reads its own settings (the store and data folders).
    std::shared_ptr<const platform::Environment> environment = std::make_shared<platform::Environment>();
};

// A variable's value, nothing when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

DaemonConfig read_daemon_config(const EnvironmentLookup& lookup);
// From the copy taken at start, which the configuration keeps; the web
// server's settings are read from it too.
DaemonConfig read_daemon_config(const platform::Environment& environment);
// The process environment, looked at this once.
DaemonConfig read_daemon_config();

// The device layers the configuration names.
platform::GamepadsResult open_configured_gamepads(const DaemonConfig& config, platform::NoteSink notes = {});
std::unique_ptr<platform::MediaSessions> configured_media_sessions(const DaemonConfig& config,
                                                                  platform::NoteSink notes = {});
std::unique_ptr<platform::ForegroundProbe> configured_foreground_probe(const DaemonConfig& config,
                                                                      platform::NoteSink notes = {});

}  // namespace velvary::daemon
