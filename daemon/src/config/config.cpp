/*
 * Builds a DaemonConfig from environment variables and opens the gamepad, media and foreground
 * sources it selects. Values are read through a lookup function; the other two overloads of
 * read_daemon_config end in the one that takes it. How a variable counts as set differs: for some
 * its presence is enough, others must be valid UTF-8 or not empty. The functions at the end work
 * from the finished config and don't go back to the environment.
 */
#include "velvary/daemon/config/config.hpp"

#include "velvary/installer/catalog_files.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/daemon/connections/transport.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/platform/home_dir.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

namespace {

// Holds the lookup by reference, so it must not outlive it; read_daemon_config keeps it for one
// call only.
struct Reader {
    const EnvironmentLookup& lookup;

    const char* raw(const char* name) const { return lookup(name); }
    bool present(const char* name) const { return raw(name) != nullptr; }
    // Unset when missing or not valid UTF-8.
    std::optional<std::string> text(const char* name) const {
        const char* value = raw(name);
        if (!value || !protocol::is_valid_utf8(value)) return std::nullopt;
        // An empty value passes and gives an empty string, which is not the same as unset.
        return std::string(value);
    }
    // No UTF-8 check here, and an empty value gives an empty path; filled_path is the one that
    // treats empty as unset.
    std::optional<fs::path> path(const char* name) const {
        const char* value = raw(name);
        if (!value) return std::nullopt;
        return fs::path(value);
    }
    // Unset when missing or empty.
    std::optional<fs::path> filled_path(const char* name) const {
        const char* value = raw(name);
        if (!value || *value == '\0') return std::nullopt;
        return fs::path(value);
    }
};

// Present only when all three variables exist (an empty value counts).
std::optional<HandOffPaths> hand_off_paths(const Reader& env) {
    const char* ready = env.raw("VELVARY_UPDATE_READY_FILE");
    const char* resume = env.raw("VELVARY_RESUME_FILE");
    const char* splash = env.raw("VELVARY_UPDATE_SPLASH_FILE");
    if (!ready || !resume || !splash) return std::nullopt;
    return HandOffPaths{ready, resume, splash};
}

// Present when VELVARY_LOBBY_CONFIG and VELVARY_LOCAL_GAMES are both set
// (an empty value counts as set).
std::optional<LobbyConfig> lobby_config(const Reader& env) {
    const char* selected = env.raw("VELVARY_LOBBY_CONFIG");
    const char* local = env.raw("VELVARY_LOCAL_GAMES");
    if (!selected || !local) return std::nullopt;
    // The bundled path may be missing without the other two being dropped.
    return LobbyConfig{selected, local, env.path("VELVARY_BUNDLED_LOBBIES")};
}

}  // namespace

DaemonConfig read_daemon_config(const EnvironmentLookup& lookup) {
    const Reader env{lookup};
    DaemonConfig config;
    // Presence alone switches this on, so VELVARY_STARTUP_GATE=0 or an empty value does too. The
    // same goes for the other fields filled by present().
    config.start_gate = env.present("VELVARY_STARTUP_GATE");
    config.log_filter = env.text("VELVARY_LOG");
    if (const char* no_color = env.raw("NO_COLOR"); no_color && *no_color) config.no_color = true;
    config.listen_addr = env.text("VELVARY_ADDR");
    config.library_file = env.text("VELVARY_LIBRARY");
    auto executable = platform::current_executable();
    // Failing to find the executable is no error at this point; the resolver is then given nullopt
    // in its place.
    config.catalog_dir = installer::resolve_catalog_dir_from(
        env.raw("VELVARY_CATALOG"), executable ? std::optional<std::filesystem::path>(*executable) : std::nullopt);
    config.published_catalog = env.path("VELVARY_PUBLISHED_CATALOG");
    // VELVARY_NO_LOBBY_WATCH wins over VELVARY_LOBBY_GAME and leaves config.lobby at its default.
    // Otherwise a missing or non-UTF-8 id becomes "lobby", while an empty one stays empty.
    if (!env.present("VELVARY_NO_LOBBY_WATCH")) config.lobby = env.text("VELVARY_LOBBY_GAME").value_or("lobby");
    config.exit_with_lobby = env.present("VELVARY_EXIT_WITH_LOBBY");
    config.hand_off_paths = hand_off_paths(env);
    config.lobby_config = lobby_config(env);
    config.web = env.present("VELVARY_WEB");
    // The name goes through a std::string to give the lookup a null-terminated pointer. An empty
    // key counts as unset.
    if (const char* key = env.raw(std::string(overlay_key_variable).c_str()); key && *key) {
        config.overlay_key = OverlayKey::from_text(key);
    }
    config.overlay_url = env.text("VELVARY_OVERLAY_URL");
    config.onboarding_file = env.path("VELVARY_ONBOARDING_FILE");
    config.browser_request_file = env.path("VELVARY_BROWSER_REQUEST");
    const char* home = env.raw("HOME");
    auto install_dir = installer::resolve_install_dir_from(
        env.raw("VELVARY_INSTALL_DIR"), env.raw("APPDATA"), env.raw("XDG_DATA_HOME"),
        platform::home_dir(home ? std::optional<std::string_view>(home) : std::nullopt));
    // A failed install directory doesn't stop the read. The error is kept in the config instead,
    // so code that needs the directory has to look at which of the two was filled.
    if (install_dir) {
        config.install_dir = std::move(*install_dir);
    } else {
        config.install_dir_error = std::move(install_dir.error());
    }
    config.no_prewarm = env.present("VELVARY_NO_PREWARM");
    config.catalog_feed = env.text("VELVARY_CATALOG_FEED");
    config.no_music = env.present("VELVARY_NO_MUSIC");
    config.no_controllers = env.present("VELVARY_TEST_NO_CONTROLLERS");
    config.gamepad_script = env.filled_path("VELVARY_TEST_GAMEPAD_SCRIPT");
    config.media_file = env.filled_path("VELVARY_TEST_MEDIA_FILE");
    config.foreground_file = env.filled_path("VELVARY_TEST_FOREGROUND_FILE");
    // For DISPLAY, WAYLAND_DISPLAY and SSL_CERT_FILE an empty value counts as unset.
    if (const char* display = env.raw("DISPLAY"); display && *display) config.x_display = display;
    if (const char* wayland = env.raw("WAYLAND_DISPLAY"); wayland && *wayland) config.wayland = true;
    config.session_bus = platform::session_bus_address(env.raw("DBUS_SESSION_BUS_ADDRESS"), env.raw("XDG_RUNTIME_DIR"));
    if (const char* ca = env.raw("SSL_CERT_FILE"); ca && *ca) config.tls_ca_file = ca;
    return config;
}

// Adds the web settings and a shared copy of the environment, both from the same Environment as
// the other fields. A config built through the plain lookup has these two at their defaults.
DaemonConfig read_daemon_config(const platform::Environment& environment) {
    DaemonConfig config = read_daemon_config([&](const char* name) { return environment.raw(name); });
    config.web_settings = local_web::read_web_settings(environment);
    config.environment = std::make_shared<const platform::Environment>(environment);
    return config;
}

DaemonConfig read_daemon_config() { return read_daemon_config(platform::Environment::of_process()); }

// The order settles conflicts: no_controllers wins over a script, and a script over SDL. With both
// test variables set, the script is not opened.
platform::GamepadsResult open_configured_gamepads(const DaemonConfig& config, platform::NoteSink notes) {
    if (config.no_controllers) {
        return platform::open_null_gamepads("game controllers are turned off (VELVARY_TEST_NO_CONTROLLERS)");
    }
    if (config.gamepad_script) return platform::open_scripted_gamepads(*config.gamepad_script, std::move(notes));
    return platform::open_sdl_gamepads();
}

std::unique_ptr<platform::MediaSessions> configured_media_sessions(const DaemonConfig& config,
                                                                  platform::NoteSink notes) {
    // A media file replaces the session bus and the key display altogether.
    if (config.media_file) return platform::file_media_sessions(*config.media_file, std::move(notes));
    // A key pressed through an X server under Wayland reaches X programs only.
    std::optional<std::string> key_display;
    // With DISPLAY=:0 and WAYLAND_DISPLAY=wayland-0 both set, key_display stays empty.
    if (!config.wayland) key_display = config.x_display;
    return platform::mpris_media_sessions(config.session_bus, std::move(key_display), std::move(notes));
}

std::unique_ptr<platform::ForegroundProbe> configured_foreground_probe(const DaemonConfig& config,
                                                                      platform::NoteSink notes) {
    if (config.foreground_file) return platform::file_foreground_probe(*config.foreground_file);
    // Unlike the media sessions, the probe gets the X display even under Wayland, with the flag
    // beside it.
    return platform::desktop_foreground_probe(config.x_display, config.wayland, std::move(notes));
}

}  // namespace velvary::daemon
