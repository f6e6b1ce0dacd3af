/*
 * Checks how read_web_settings turns environment variables into a WebSettings value. Each test
 * passes its own map through settings_of and compares fields of the result: first with no
 * variables, then with many set at once, then with partial sets for lobby_files, which draws on
 * three variables together.
 */
#include "velvary/local_web/server/web_settings.hpp"

#include <gtest/gtest.h>

#include "velvary/installer/catalog_files.hpp"
#include "velvary/platform/instance_lock.hpp"

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;

// Taken by value so that the map can be moved into the Environment and a test can write its
// variables as a braced list.
WebSettings settings_of(std::map<std::string, std::string, std::less<>> values) {
    return read_web_settings(platform::Environment(std::move(values)));
}

TEST(WebSettings, AnEmptyEnvironmentGivesTheDefaults) {
    const WebSettings settings = settings_of({});
    EXPECT_EQ(settings.port, 7913);
    EXPECT_EQ(settings.cloud_url, std::nullopt);
    EXPECT_FALSE(settings.offline);
    EXPECT_EQ(settings.dev_web_dir, std::nullopt);
    EXPECT_EQ(settings.dev_catalog_dir, std::nullopt);
    EXPECT_EQ(settings.lobby_files, std::nullopt);
    EXPECT_EQ(settings.browser_request, std::nullopt);
    EXPECT_EQ(settings.onboarding_file, std::nullopt);
    EXPECT_EQ(settings.published_catalog, std::nullopt);
    // The default catalogue folder depends on where the running program lies, so the expected path
    // is worked out from this test's own executable instead of being a literal.
    auto executable = platform::current_executable();
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(executable);
    EXPECT_EQ(settings.catalog_dir, installer::resolve_catalog_dir_from(nullptr, *executable));
}

TEST(WebSettings, EachVariableFillsItsField) {
    const WebSettings settings = settings_of({{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/"},
                                              {"VELVARY_OFFLINE", "1"},
                                              {"VELVARY_DEV_WEB_DIR", "/dev/web"},
                                              {"VELVARY_DEV_CATALOG_DIR", ""},
                                              {"VELVARY_BROWSER_REQUEST", "/data/browser.txt"},
                                              {"VELVARY_ONBOARDING_FILE", "/data/onboarding.json"},
                                              {"VELVARY_CATALOG", "/pkg/catalog"},
                                              {"VELVARY_PUBLISHED_CATALOG", "/data/published.json"},
                                              {"VELVARY_PLAYER_MEMORY", "/data/players.json"}});
    EXPECT_EQ(settings.cloud_url, "https://127.0.0.1:9443/");
    EXPECT_TRUE(settings.offline);
    EXPECT_EQ(settings.dev_web_dir, fs::path("/dev/web"));
    // Set but empty counts as set.
    EXPECT_EQ(settings.dev_catalog_dir, fs::path(""));
    EXPECT_EQ(settings.browser_request, fs::path("/data/browser.txt"));
    EXPECT_EQ(settings.onboarding_file, fs::path("/data/onboarding.json"));
    // A given VELVARY_CATALOG takes the place of the folder derived from the executable.
    EXPECT_EQ(settings.catalog_dir, fs::path("/pkg/catalog"));
    EXPECT_EQ(settings.published_catalog, fs::path("/data/published.json"));
    EXPECT_EQ(settings.player_memory, fs::path("/data/players.json"));
}

TEST(WebSettings, LobbyFilesNeedTheSelectedAndLocalPaths) {
    // The selected path without the local one gives no value at all, not a half-filled
    // LobbyConfig.
    EXPECT_EQ(settings_of({{"VELVARY_LOBBY_CONFIG", "/x/selected.json"}}).lobby_files, std::nullopt);
    // The bundled path does not stand in for the missing selected one.
    EXPECT_EQ(settings_of({{"VELVARY_LOCAL_GAMES", "/x/local.json"}, {"VELVARY_BUNDLED_LOBBIES", "/x/b.json"}}).lobby_files,
              std::nullopt);
    // Both required paths are present, so the value exists; the absent bundled path stays nullopt
    // rather than becoming an empty path.
    EXPECT_EQ(settings_of({{"VELVARY_LOBBY_CONFIG", "/x/selected.json"}, {"VELVARY_LOCAL_GAMES", "/x/local.json"}})
                  .lobby_files,
              (common::LobbyConfig{"/x/selected.json", "/x/local.json", std::nullopt}));
    EXPECT_EQ(settings_of({{"VELVARY_LOBBY_CONFIG", "/x/selected.json"},
                           {"VELVARY_LOCAL_GAMES", "/x/local.json"},
                           {"VELVARY_BUNDLED_LOBBIES", "/x/b.json"}})
                  .lobby_files,
              (common::LobbyConfig{"/x/selected.json", "/x/local.json", fs::path("/x/b.json")}));
}

}  // namespace
}  // namespace velvary::local_web
