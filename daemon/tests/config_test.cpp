/*
 * Checks how environment variables turn into a DaemonConfig and how two device layers are then
 * opened from one. Most tests pass a small map through config_of, so the result does not depend on
 * the variables of the process running them. The tables pair a variable with a pointer to the
 * field it fills, letting one loop apply the same rule to several settings. What differs between
 * settings is mainly the treatment of an empty value: it may switch something on, count as unset,
 * or be kept as it is.
 */
#include "velvary/daemon/config/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <pwd.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "velvary/installer/catalog_files.hpp"
#include "velvary/platform/instance_lock.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

// The lookup returns nullptr for a missing variable and a pointer to "" for an empty one, the
// distinction many of these tests rest on. The pointers reach into env and stay valid only while
// that map lives; callers often pass a temporary, so the configuration has to own its text.
DaemonConfig config_of(const Environment& env) {
    return read_daemon_config([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(DaemonConfig, AnEmptyEnvironmentGivesTheDefaults) {
    const DaemonConfig config = config_of({});
    EXPECT_FALSE(config.start_gate);
    EXPECT_EQ(config.log_filter, std::nullopt);
    EXPECT_EQ(config.listen_addr, std::nullopt);
    EXPECT_EQ(config.library_file, std::nullopt);
    // The default catalogue folder depends on where the running binary lies, so the expected value
    // is worked out with the same resolver and a null override instead of being spelled out.
    auto executable = platform::current_executable();
    ASSERT_TRUE(executable);
    EXPECT_EQ(config.catalog_dir, installer::resolve_catalog_dir_from(nullptr, *executable));
    EXPECT_EQ(config.published_catalog, std::nullopt);
    EXPECT_EQ(config.lobby, "lobby");
    EXPECT_FALSE(config.exit_with_lobby);
    EXPECT_FALSE(config.hand_off_paths.has_value());
    EXPECT_FALSE(config.lobby_config.has_value());
    EXPECT_FALSE(config.web);
    EXPECT_FALSE(config.overlay_key.has_value());
    EXPECT_EQ(config.overlay_url, std::nullopt);
    EXPECT_EQ(config.onboarding_file, std::nullopt);
    EXPECT_EQ(config.browser_request_file, std::nullopt);
    // Without HOME the home the password database names, never the folder
    // the daemon was started in.
    const passwd* user = ::getpwuid(::getuid());
    // getpwuid returns null when the user has no entry in the password database, and the next line
    // dereferences the result.
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(config.install_dir, fs::path(user->pw_dir) / ".local/share/velvary/games");
    EXPECT_EQ(config.install_dir_error, std::nullopt);
    EXPECT_FALSE(config.no_prewarm);
    EXPECT_EQ(config.catalog_feed, std::nullopt);
    EXPECT_FALSE(config.no_music);
    EXPECT_FALSE(config.no_controllers);
    EXPECT_EQ(config.gamepad_script, std::nullopt);
    EXPECT_EQ(config.media_file, std::nullopt);
    EXPECT_EQ(config.foreground_file, std::nullopt);
}

// The TLS clients' trust, the copy the store reads from and the web server's settings.
TEST(DaemonConfig, TheCopyOfTheEnvironmentIsKept) {
    // An empty SSL_CERT_FILE counts as unset, unlike the text settings further down, which keep an
    // empty value.
    EXPECT_EQ(config_of({{"SSL_CERT_FILE", "/ca.pem"}}).tls_ca_file, "/ca.pem");
    EXPECT_EQ(config_of({{"SSL_CERT_FILE", ""}}).tls_ca_file, std::nullopt);
    EXPECT_EQ(config_of({}).tls_ca_file, std::nullopt);

    // This overload takes a whole platform::Environment instead of a lookup function, and the
    // resulting configuration carries an environment that can still be asked for variables by
    // name.
    const DaemonConfig config = read_daemon_config(
        platform::Environment({{"VELVARY_STORE", "/store"}, {"VELVARY_WEB", ""}, {"SSL_CERT_FILE", "/ca.pem"}}));
    EXPECT_TRUE(config.web);
    EXPECT_EQ(config.tls_ca_file, "/ca.pem");
    ASSERT_TRUE(config.environment);
    EXPECT_EQ(config.environment->get("VELVARY_STORE"), "/store");
    EXPECT_EQ(config.environment->get("VELVARY_DEV_WEB_DIR"), std::nullopt);

    const DaemonConfig web = read_daemon_config(platform::Environment(
        {{"VELVARY_WEB", "1"}, {"VELVARY_TEST_WEB_PORT", "8123"}, {"VELVARY_DEV_WEB_DIR", "/dev-web"}}));
    EXPECT_EQ(web.web_settings.port, 8123);
    EXPECT_EQ(web.web_settings.dev_web_dir, fs::path("/dev-web"));
    // Back to the first configuration, which switched the web server on but named neither port nor
    // folder: the port falls back to 7913 and the folder stays unset.
    EXPECT_EQ(config.web_settings.port, 7913);
    EXPECT_EQ(config.web_settings.dev_web_dir, std::nullopt);
}

// Switches count as on whenever the variable exists, the empty value included.
TEST(DaemonConfig, SwitchesArePresence) {
    struct Case {
        const char* variable;
        bool DaemonConfig::*field;
    };
    const std::vector<Case> cases = {
        {"VELVARY_STARTUP_GATE", &DaemonConfig::start_gate},
        {"VELVARY_EXIT_WITH_LOBBY", &DaemonConfig::exit_with_lobby},
        {"VELVARY_WEB", &DaemonConfig::web},
        {"VELVARY_NO_MUSIC", &DaemonConfig::no_music},
        {"VELVARY_TEST_NO_CONTROLLERS", &DaemonConfig::no_controllers},
    };
    for (const auto& c : cases) {
        // The text is never interpreted, so even "no" turns the switch on; only leaving the
        // variable out keeps it off.
        for (const char* value : {"", "1", "no"}) {
            EXPECT_TRUE(config_of({{c.variable, value}}).*c.field) << c.variable << "=" << value;
        }
        EXPECT_FALSE(config_of({{"VELVARY_OTHER", "1"}}).*c.field) << c.variable;
    }
}

// The conventional NO_COLOR: any value but the empty one asks for plain lines.
TEST(DaemonConfig, NoColorWithAValueAsksForPlainLogLines) {
    // Unlike the switches above, an empty value leaves this one off. "0" still asks for plain
    // lines, because only emptiness is tested, not meaning.
    EXPECT_FALSE(config_of({}).no_color);
    EXPECT_FALSE(config_of({{"NO_COLOR", ""}}).no_color);
    EXPECT_TRUE(config_of({{"NO_COLOR", "1"}}).no_color);
    EXPECT_TRUE(config_of({{"NO_COLOR", "0"}}).no_color);
}

TEST(DaemonConfig, TextsMustBeValidUtf8) {
    struct Case {
        const char* variable;
        std::optional<std::string> DaemonConfig::*field;
    };
    const std::vector<Case> cases = {
        {"VELVARY_LOG", &DaemonConfig::log_filter},
        {"VELVARY_ADDR", &DaemonConfig::listen_addr},
        {"VELVARY_LIBRARY", &DaemonConfig::library_file},
        {"VELVARY_OVERLAY_URL", &DaemonConfig::overlay_url},
    };
    // The byte e9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows
    // here, so the whole value is dropped as if unset. An empty value is valid text and stays "",
    // distinct from nullopt.
    for (const auto& c : cases) {
        EXPECT_EQ(config_of({{c.variable, "caf\xc3\xa9"}}).*c.field, "caf\xc3\xa9") << c.variable;
        EXPECT_EQ(config_of({{c.variable, ""}}).*c.field, "") << c.variable;
        EXPECT_EQ(config_of({{c.variable, "caf\xe9"}}).*c.field, std::nullopt) << c.variable;
    }
}

TEST(DaemonConfig, Paths) {
    struct Case {
        const char* variable;
        std::optional<fs::path> DaemonConfig::*field;
        // Whether an empty value counts as unset.
        bool empty_is_unset;
    };
    const std::vector<Case> cases = {
        {"VELVARY_PUBLISHED_CATALOG", &DaemonConfig::published_catalog, false},
        {"VELVARY_ONBOARDING_FILE", &DaemonConfig::onboarding_file, false},
        {"VELVARY_BROWSER_REQUEST", &DaemonConfig::browser_request_file, false},
        {"VELVARY_TEST_GAMEPAD_SCRIPT", &DaemonConfig::gamepad_script, true},
        {"VELVARY_TEST_MEDIA_FILE", &DaemonConfig::media_file, true},
        {"VELVARY_TEST_FOREGROUND_FILE", &DaemonConfig::foreground_file, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config_of({{c.variable, "/run/x"}}).*c.field, fs::path("/run/x")) << c.variable;
        auto empty = config_of({{c.variable, ""}}).*c.field;
        if (c.empty_is_unset) {
            EXPECT_EQ(empty, std::nullopt) << c.variable;
        } else {
            EXPECT_EQ(empty, fs::path()) << c.variable;
        }
    }
    // Left unset, this folder resolves to a default instead of nullopt, so it does not fit the
    // table above.
    EXPECT_EQ(config_of({{"VELVARY_CATALOG", "/srv/catalog"}}).catalog_dir, fs::path("/srv/catalog"));
}

// Empty display variables count as no display. The session bus address is taken from
// DBUS_SESSION_BUS_ADDRESS when given; otherwise it is built from the runtime directory,
// /run/user/7 becoming unix:path=/run/user/7/bus.
TEST(DaemonConfig, TheDesktop) {
    EXPECT_EQ(config_of({{"DISPLAY", ":1"}}).x_display, ":1");
    EXPECT_EQ(config_of({{"DISPLAY", ""}}).x_display, std::nullopt);
    EXPECT_FALSE(config_of({{"WAYLAND_DISPLAY", ""}}).wayland);
    EXPECT_TRUE(config_of({{"WAYLAND_DISPLAY", "wayland-0"}}).wayland);
    EXPECT_EQ(config_of({}).session_bus, std::nullopt);
    EXPECT_EQ(config_of({{"XDG_RUNTIME_DIR", "/run/user/7"}}).session_bus, "unix:path=/run/user/7/bus");
    EXPECT_EQ(config_of({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}}).session_bus,
              "unix:path=/b");
}

TEST(DaemonConfig, TheLobby) {
    EXPECT_EQ(config_of({{"VELVARY_LOBBY_GAME", "hallvora"}}).lobby, "hallvora");
    // The watch switch works by presence and outranks the name: even empty, it leaves no lobby,
    // although one was chosen.
    EXPECT_EQ(config_of({{"VELVARY_LOBBY_GAME", "hallvora"}, {"VELVARY_NO_LOBBY_WATCH", ""}}).lobby, std::nullopt);
    // The byte ff never occurs in UTF-8. An unreadable name falls back to the default "lobby"
    // here, where the other texts become nullopt.
    EXPECT_EQ(config_of({{"VELVARY_LOBBY_GAME", "\xff"}}).lobby, "lobby");
}

TEST(DaemonConfig, HandOffPathsNeedAllThree) {
    // The empty resume file is deliberate: an empty value still counts as given and yields an
    // empty path, so the set is complete.
    const Environment all = {{"VELVARY_UPDATE_READY_FILE", "/r"},
                             {"VELVARY_RESUME_FILE", ""},
                             {"VELVARY_UPDATE_SPLASH_FILE", "/s"}};
    auto paths = config_of(all).hand_off_paths;
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->update_ready_file, fs::path("/r"));
    EXPECT_EQ(paths->resume_file, fs::path());
    EXPECT_EQ(paths->update_splash_file, fs::path("/s"));
    // Takes out one variable at a time; whichever is missing, the whole group is gone, never half
    // filled.
    for (const auto& [name, value] : all) {
        Environment missing = all;
        missing.erase(name);
        EXPECT_FALSE(config_of(missing).hand_off_paths.has_value()) << name;
    }
}

// The bundled lobbies are optional and cannot stand in for the local games. An empty
// VELVARY_LOCAL_GAMES is enough to satisfy the requirement.
TEST(DaemonConfig, LobbyConfigNeedsTheChoiceAndTheLocalGames) {
    EXPECT_EQ(config_of({{"VELVARY_LOBBY_CONFIG", "/c"}, {"VELVARY_LOCAL_GAMES", ""}}).lobby_config,
              (LobbyConfig{"/c", "", std::nullopt}));
    EXPECT_EQ(config_of({{"VELVARY_LOBBY_CONFIG", "/c"}, {"VELVARY_LOCAL_GAMES", "/l"},
                         {"VELVARY_BUNDLED_LOBBIES", "/b"}})
                  .lobby_config,
              (LobbyConfig{"/c", "/l", fs::path("/b")}));
    EXPECT_FALSE(config_of({{"VELVARY_LOBBY_CONFIG", "/c"}, {"VELVARY_BUNDLED_LOBBIES", "/b"}}).lobby_config);
    EXPECT_FALSE(config_of({{"VELVARY_LOCAL_GAMES", "/l"}}).lobby_config);
}

TEST(DaemonConfig, OverlayKeyOnlyWhenNotEmpty) {
    auto given = config_of({{"VELVARY_OVERLAY_KEY", "test-key"}}).overlay_key;
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->reveal(), "test-key");
    EXPECT_FALSE(config_of({{"VELVARY_OVERLAY_KEY", ""}}).overlay_key.has_value());
}

TEST(DaemonConfig, InstallDirectory) {
    struct Case {
        std::optional<std::string> install_dir;
        std::optional<std::string> appdata;
        fs::path expected;
    };
    // The rows run in order of precedence: the explicit directory, then APPDATA, then the home
    // from the password database. An explicit but empty directory still wins and gives an empty
    // path; it does not fall through to APPDATA.
    const std::vector<Case> cases = {
        {"/data/games", "/home/ann/AppData", "/data/games"},
        {"", "/home/ann/AppData", ""},
        {std::nullopt, "/home/ann/AppData", "/home/ann/AppData/velvary/games"},
        {std::nullopt, std::nullopt, fs::path(::getpwuid(::getuid())->pw_dir) / ".local/share/velvary/games"},
    };
    for (const auto& c : cases) {
        Environment env;
        // Set only when the row has a value, since an empty variable and a missing one lead to
        // different directories.
        if (c.install_dir) env["VELVARY_INSTALL_DIR"] = *c.install_dir;
        if (c.appdata) env["APPDATA"] = *c.appdata;
        EXPECT_EQ(config_of(env).install_dir, c.expected);
    }
}

TEST(DaemonConfig, PrewarmAndCatalogueFeed) {
    // Any value turns prewarming off, the empty one too.
    EXPECT_TRUE(config_of({{"VELVARY_NO_PREWARM", ""}}).no_prewarm);
    EXPECT_TRUE(config_of({{"VELVARY_NO_PREWARM", "0"}}).no_prewarm);
    EXPECT_EQ(config_of({{"VELVARY_CATALOG_FEED", "https://cloud.velvary.example/v1/game-catalog"}}).catalog_feed,
              "https://cloud.velvary.example/v1/game-catalog");
    // Empty is a feed (every refresh then fails); bytes that are not UTF-8 are none.
    EXPECT_EQ(config_of({{"VELVARY_CATALOG_FEED", ""}}).catalog_feed, "");
    EXPECT_EQ(config_of({{"VELVARY_CATALOG_FEED", "https://h/\xff"}}).catalog_feed, std::nullopt);
}

TEST(DaemonConfig, DeviceLayersFollowTheConfiguration) {
    testing::TempDir dir;
    DaemonConfig config;
    config.no_controllers = true;
    config.gamepad_script = dir.path / "pads";
    // The off switch is honoured ahead of the script: the pads file does not exist yet, but the
    // error names the switch and not a missing file.
    auto off = open_configured_gamepads(config);
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error(), "game controllers are turned off (VELVARY_TEST_NO_CONTROLLERS)");

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // script is opened below.
    std::ofstream(dir.path / "pads") << R"({"pads": [{"id": 3}]})";
    config.no_controllers = false;
    auto scripted = open_configured_gamepads(config);
    ASSERT_TRUE(scripted.has_value()) << scripted.error();
    ASSERT_EQ((*scripted)->connected().size(), 1u);
    EXPECT_EQ((*scripted)->connected()[0].id, 3u);

    std::ofstream(dir.path / "fg") << ::getpid() << "\n";
    // Without a configured file there is still a probe to call; it just answers nullopt.
    EXPECT_EQ(configured_foreground_probe(DaemonConfig{})->foreground(), std::nullopt);
    config.foreground_file = dir.path / "fg";
    auto front = configured_foreground_probe(config)->foreground();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, ::getpid());
}

}  // namespace
}  // namespace velvary::daemon
