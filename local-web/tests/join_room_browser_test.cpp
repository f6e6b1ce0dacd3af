// End to end: the real daemon with its web server, a phone in headless
// Chromium joining the local room with the code and taking a seat, and the
// daemon's party showing the phone's player.

#include "daemon_process.hpp"
#include "http_test_client.hpp"

#include "velvary/protocol/json.hpp"
#include "support/desktop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

std::optional<std::string> find_chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::filesystem::exists(path)) return std::string(path);
    }
    return std::nullopt;
}

TEST(JoinRoomBrowser, PhoneJoinsWithTheCodeAndTakesASeat) {
    auto chromium = find_chromium();
    VELVARY_REQUIRE_DESKTOP(chromium,
                            "chromium is not installed (Debian package chromium); the browser test cannot run");

    std::string pattern = (std::filesystem::temp_directory_path() / "velvary-phone-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    const std::uint16_t web_port = testing::free_loopback_port();
    DaemonProcess daemon({"VELVARY_WEB=1", "VELVARY_TEST_WEB_PORT=" + std::to_string(web_port),
                          "VELVARY_PLAYER_MEMORY=" + (dir / "players.json").string()});
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;

    // The room code as the host's screen shows it.
    // A loaded machine can take a while to bring the web server up beside the store.
    std::optional<std::string> code;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!code && std::chrono::steady_clock::now() < until) {
        auto links = testing::http_request(web_port, "GET", "/api/player-links");
        if (links && links->status == 200) {
            auto view = json::parse(links->body);
            const json::Value* room = view ? view->find("room") : nullptr;
            const json::Value* shown = room ? room->find("room_code") : nullptr;
            if (shown && shown->is_string()) code = shown->as_string();
        }
        if (!code) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(code) << "the daemon's web server did not answer on port " << web_port;

    std::string command = fmt::format("'{}' '{}/join_room.mjs' '{}' '{}' 'http://127.0.0.1:{}' '{}' 2>&1", VELVARY_NODE_PATH,
                                      VELVARY_WEB_TEST_DIR, VELVARY_WEB_NODE_MODULES, *chromium, web_port, *code);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    int rc = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    const auto at = out.find("joined ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string profile_id = out.substr(at + 7);
    while (!profile_id.empty() && std::isspace(static_cast<unsigned char>(profile_id.back()))) profile_id.pop_back();

    // The daemon's party holds the phone's player, with the profile's skin.
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const protocol::Player* ada = nullptr;
    for (const auto& p : party->players) {
        if (p.name == "Ada") ada = &p;
    }
    ASSERT_TRUE(ada) << "no player Ada in the party";
    EXPECT_TRUE(ada->skin_color.has_value());

    // The ticked remember box: players.json has the profile.
    std::ifstream in(dir / "players.json");
    std::string saved{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(saved.find(profile_id), std::string::npos) << saved;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velvary::local_web
