// The daemon end to end: the lobby it launches gets the whole handshake, and
// the onboarding file it polls reaches the overlays.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/daemon_process.hpp"
#include "support/party_messages.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HostLaunch, TheLobbyGetsTheHandshakeAndNoOverlayKey) {
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}, R"("VELVARY_LOBBY_API":"1")") + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_OVERLAY_URL", "http://127.0.0.1:9/overlay"},
                                     {"VELVARY_OVERLAY_KEY", "not-for-games"},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    std::vector<FakeGameRecord> lobby;
    ASSERT_TRUE(wait_until([&] { return !(lobby = fake_game_records(records)).empty(); })) << daemon.output();
    ASSERT_EQ(lobby.size(), 1u);
    // The lobby is never behind the hidden-launch wrapper.
    EXPECT_EQ(lobby[0].ppid, daemon.child().pid());
    EXPECT_EQ(lobby[0].args, (std::vector<std::string>{"--hang"}));

    auto env = env_map(lobby[0].env);
    const std::string token = env["VELVARY_TOKEN"];
    EXPECT_EQ(token.size(), 36u) << token;
    // The daemon's own variables pass on, the handshake over them; the key stays behind.
    EXPECT_FALSE(env.contains("VELVARY_OVERLAY_KEY"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"VELVARY", "1"},
        {"VELVARY_ADDR", "127.0.0.1:" + std::to_string(*port)},
        {"VELVARY_FOREGROUND_HELPER", fs::canonical(VELVARY_DAEMON_PATH).string()},
        {"VELVARY_GAME_ID", "lobby"},
        {"VELVARY_LOBBY_API", "1"},
        {"VELVARY_OVERLAY_URL", "http://127.0.0.1:9/overlay"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(env[name], value) << name;
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: launched game process game=lobby"), std::string::npos)
        << daemon.output();
    EXPECT_EQ(daemon.output().find(token), std::string::npos);

    // The token in the environment is the one the daemon accepts.
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_line(R"({"type":"hello","role":"lobby","game":"lobby","token":")" + token + R"("})"));
    auto line = client->read_line();
    ASSERT_TRUE(line);
    auto message = protocol::parse_server_message(*line);
    ASSERT_TRUE(message.has_value()) << *line;
    EXPECT_TRUE(std::holds_alternative<protocol::server::Welcome>(*message)) << *line;
}

// Recording the lobby at start-up plans nothing: the lobby's process comes
// first, the first game is warmed after it.
TEST(HostLaunch, TheLobbyIsLaunchedBeforeTheFirstGame) {
    struct Case {
        std::string name;
        std::string lobby_env;
    };
    const std::vector<Case> cases = {
        {"a lobby", ""},
        {"a lobby that speaks the lobby protocol", R"("VELVARY_LOBBY_API":"1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}, c.lobby_env) + "," +
                                               fake_game_entry("quiz", {"--hang"}) + "]");
        DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()}}});
        ASSERT_TRUE(daemon.wait_port()) << daemon.errors();
        const std::string quiz = "INFO velvary_daemon: launched game process game=quiz ";
        ASSERT_TRUE(wait_until([&] { return daemon.output().find(quiz) != std::string::npos; })) << daemon.output();
        const std::string log = daemon.output();
        const auto lobby_at = log.find("INFO velvary_daemon: launched game process game=lobby ");
        const auto warm_at = log.find("INFO velvary_daemon: pre-warming the first game for the shelf");
        ASSERT_NE(lobby_at, std::string::npos) << log;
        ASSERT_NE(warm_at, std::string::npos) << log;
        EXPECT_LT(lobby_at, warm_at) << log;
        EXPECT_LT(warm_at, log.find(quiz)) << log;
        // One launch each.
        EXPECT_EQ(log.find(quiz, log.find(quiz) + 1), std::string::npos) << log;
    }
}

TEST(HostLaunch, TheOnboardingErrorReachesTheOverlay) {
    TempDir dir;
    auto shelf = write_shelf(dir.path, "[]");
    auto onboarding = dir.path / "onboarding.json";
    std::ofstream(onboarding) << R"({"complete":false,"game":"quiz","error":"no disk space"})";
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_ONBOARDING_FILE", onboarding.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_overlay_hello());

    // The welcome may come before the first poll; a party state follows then.
    auto shown = [&]() -> std::optional<std::string> {
        for (int i = 0; i < 20; ++i) {
            auto line = client->read_line(3000ms);
            if (!line) return std::nullopt;
            auto message = protocol::parse_server_message(*line);
            if (!message) continue;
            if (auto* party = party_of(*message); party && party->onboarding_error) return party->onboarding_error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(shown(), "no disk space") << daemon.output();
}

}  // namespace
}  // namespace velvary::daemon::testing
