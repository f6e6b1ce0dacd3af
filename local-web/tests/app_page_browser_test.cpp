// The app page in headless Chromium at 360 by 740: no console errors, the
// join screen first, fonts and the QR decoder loaded. Leaves a screenshot
// in the build tree.

#include "velvary/local_web/server/server.hpp"
#include "support/desktop.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velvary::local_web {
namespace {

std::optional<std::string> find_chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::filesystem::exists(path)) return std::string(path);
    }
    return std::nullopt;
}

TEST(AppPageBrowser, LoadsWithoutErrorsAndShowsTheJoinScreen) {
    auto chromium = find_chromium();
    VELVARY_REQUIRE_DESKTOP(chromium,
                            "chromium is not installed (Debian package chromium); the browser test cannot run");
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VELVARY_WEB_NODE_MODULES) / "playwright-core"))
        << "playwright-core missing from " << VELVARY_WEB_NODE_MODULES << " (the build's npm ci installs it)";

    WebServerOptions options;
    // No daemon: the server runs without its phone-screen relay.
    options.daemon_addr = "";
    // No cloud lobby for this server.
    options.settings.offline = true;
    options.lan_base = [] { return std::string("http://127.0.0.1:7913"); };
    options.settings.port = 0;
    // players.json beside the screenshot, not in the working directory.
    options.settings.player_memory = std::filesystem::path(VELVARY_WEB_SCREENSHOT).parent_path() / "browser-test-players.json";
    auto server = WebServerRuntime::start(std::move(options));
    ASSERT_TRUE(server->port());

    auto shot = std::filesystem::path(VELVARY_WEB_SCREENSHOT);
    std::filesystem::remove(shot);
    std::string command = fmt::format("'{}' '{}/app_page.mjs' '{}' '{}' 'http://127.0.0.1:{}' '{}' 2>&1", VELVARY_NODE_PATH,
                                      VELVARY_WEB_TEST_DIR, VELVARY_WEB_NODE_MODULES, *chromium, *server->port(),
                                      shot.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    int rc = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    EXPECT_NE(out.find("app page ok"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 2000u) << shot;
}

}  // namespace
}  // namespace velvary::local_web
