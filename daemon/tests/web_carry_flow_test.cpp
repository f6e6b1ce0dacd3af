// The daemon end to end with its web server and a cloud lobby on 127.0.0.1:
// a lobby switch carries the room's cloud session in the resume file, and
// the next daemon polls with it instead of registering the room again.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "fake_cloud.hpp"
#include "http_test_client.hpp"
#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/records/web_state.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using local_web::testing::FakeCloud;
using local_web::testing::json_reply;

std::string lobby_entry(const std::string& id) {
    return R"({"id":")" + id + R"(","title":")" + id + R"(","launch":{"command":")" FAKE_GAME_PATH
           R"(","args":["--hang"],"env":{"VELVARY_LOBBY_API":"1"}}})";
}

// The bearer tokens of the polls from the n-th on.
std::vector<std::string> poll_tokens(const FakeCloud& cloud, std::size_t from = 0) {
    std::vector<std::string> tokens;
    auto polls = cloud.requests("POST", "/v1/lobbies/poll");
    for (std::size_t i = from; i < polls.size(); ++i) tokens.push_back(polls[i].header("authorization").value_or(""));
    return tokens;
}

TEST(WebCarryFlow, ALobbySwitchKeepsTheRoomsCloudSession) {
    TempDir dir;
    FakeCloud cloud;
    cloud.script("POST", "/v1/lobbies/register", {json_reply(R"({"token":"room-token-1"})")});
    cloud.script("POST", "/v1/lobbies/poll", {json_reply(R"({"updates":[],"pending":[],"room_code":"QWERTY"})")});

    const fs::path records = dir.path / "records";
    fs::create_directory(records);
    const fs::path resume = dir.path / "resume.json";
    const fs::path bundled = dir.path / "bundled-lobbies.json";
    std::ofstream(bundled) << "[" << lobby_entry("couch") << "," << lobby_entry("other") << "]";
    std::ofstream(dir.path / "local-games.json") << "[]";
    auto shelf = write_shelf(dir.path, "[" + lobby_entry("couch") + "]");
    const std::uint16_t web_port = free_loopback_port();
    const std::vector<std::pair<std::string, std::string>> env = {
        {"VELVARY_EXIT_WITH_LOBBY", "1"},
        {"VELVARY_UPDATE_READY_FILE", (dir.path / "update-ready.json").string()},
        {"VELVARY_RESUME_FILE", resume.string()},
        {"VELVARY_UPDATE_SPLASH_FILE", (dir.path / "update-splash.flag").string()},
        {"VELVARY_LIBRARY", shelf.string()},
        {"VELVARY_LOBBY_GAME", "couch"},
        {"VELVARY_BUNDLED_LOBBIES", bundled.string()},
        {"VELVARY_LOCAL_GAMES", (dir.path / "local-games.json").string()},
        {"VELVARY_LOBBY_CONFIG", (dir.path / "selected-lobby.json").string()},
        {"VELVARY_TEST_FAKE_GAME_DIR", records.string()},
        {"VELVARY_WEB", "1"},
        {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
        {"VELVARY_PLAYER_MEMORY", (dir.path / "players.json").string()},
        // Online, but only toward the fake cloud, whose CA alone is trusted.
        {"VELVARY_OFFLINE", "0"},
        {"VELVARY_CLOUD_URL", cloud.origin()},
        {"SSL_CERT_FILE", cloud.ca_file().string()},
    };

    std::size_t polls_before = 0;
    {
        DaemonProcess daemon(dir.path, {env});
        ASSERT_TRUE(daemon.wait_port()) << daemon.errors();
        ASSERT_TRUE(cloud.wait_for("POST", "/v1/lobbies/poll", 1)) << daemon.output();
        EXPECT_EQ(poll_tokens(cloud).front(), "Bearer room-token-1");
        auto screen = LineClient::connect(*daemon.wait_port());
        ASSERT_TRUE(screen && screen->send_overlay_hello());
        ASSERT_TRUE(screen->send_line(R"({"type":"switch_lobby","lobby":"other"})"));
        EXPECT_EQ(daemon.wait_exit(), 0) << daemon.errors();
        polls_before = cloud.requests("POST", "/v1/lobbies/poll").size();
        // The token travels in the resume file only, never in the log.
        EXPECT_EQ(daemon.output().find("room-token-1"), std::string::npos);
        EXPECT_EQ(daemon.errors().find("room-token-1"), std::string::npos);
    }

    // The resume file holds the web state beside the party: owner only.
    struct stat info{};
    ASSERT_EQ(::stat(resume.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir.path / "resume.json.tmp"));
    auto saved = protocol::read_resume_text(read_file(resume));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lobby, "other");
    ASSERT_TRUE(saved->web);
    auto carried = protocol::read_web_carry(*saved->web);
    ASSERT_TRUE(carried) << carried.error().text();
    EXPECT_EQ(carried->cloud_session, "room-token-1");
    ASSERT_TRUE(carried->room_code);
    EXPECT_EQ(carried->room_code->size(), 6u);

    // The launcher starts the next daemon: it polls with the carried token
    // and the room is not registered again.
    fs::create_directory(dir.path / "second");
    DaemonProcess daemon(dir.path / "second", {env});
    ASSERT_TRUE(daemon.wait_port()) << daemon.errors();
    ASSERT_TRUE(cloud.wait_for("POST", "/v1/lobbies/poll", polls_before + 1)) << daemon.output();
    EXPECT_FALSE(fs::exists(resume));
    EXPECT_EQ(poll_tokens(cloud, polls_before).front(), "Bearer room-token-1");
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/register").size(), 1u);

    // The host's screen shows the cloud's room once a poll reply told it.
    std::string links;
    EXPECT_TRUE(wait_until([&] {
        auto reply = local_web::testing::http_request(web_port, "GET", "/api/player-links");
        links = reply ? reply->body : "";
        return links.find(R"("room_code":"QWERTY")") != std::string::npos;
    })) << links;
    EXPECT_TRUE(links.starts_with(R"({"cloud":true,)")) << links;
    EXPECT_NE(links.find(R"("join_url":")" + cloud.origin() + R"(/?r=QWERTY")"), std::string::npos) << links;
}

}  // namespace
}  // namespace velvary::daemon::testing
