// Launching and restarting on a whole daemon state with a clock of the test's own.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/io_context.hpp>

#include "support/test_support.hpp"
#include "velvary/daemon/games/launching.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/daemon/shell/restart_steps.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

protocol::GameMeta fake(const std::string& id, std::string command, std::vector<std::string> args) {
    protocol::GameMeta game;
    game.id = id;
    game.title = id;
    game.launch = protocol::LaunchSpec{std::move(command), std::move(args), std::nullopt, {}};
    return game;
}

struct Evening {
    boost::asio::io_context io;
    Clock::time_point now = Clock::now();
    DaemonState state;

    explicit Evening(Shelf shelf) : state(std::move(shelf), "127.0.0.1:1", std::nullopt, io.get_executor()) {
        state.now = [this] { return now; };
    }
};

TEST(LaunchGameProcess, StartsOnceAndLeavesClosedAndBrokenGamesAlone) {
    TempDir dir;
    Evening evening({fake("g1", FAKE_GAME_PATH, {"--hang"}), fake("shut", FAKE_GAME_PATH, {"--hang"}),
                     fake("broken", (dir.path / "missing").string(), {})});
    auto& state = evening.state;
    state.party.lobby_game = "broken";  // started directly, so the spawn itself fails
    state.processes.closed_games.insert("shut");

    launch_game_process(state, "g1");
    ASSERT_TRUE(state.processes.pending_launches.contains("g1"));
    const pid_t first = state.processes.pending_launches.at("g1").child.pid();
    const std::string token = state.processes.pending_launches.at("g1").token;
    EXPECT_EQ(state.processes.pending_launches.at("g1").started, evening.now);
    launch_game_process(state, "g1");
    EXPECT_EQ(state.processes.pending_launches.at("g1").child.pid(), first) << "never launched twice";
    EXPECT_EQ(state.processes.pending_launches.at("g1").token, token);

    launch_game_process(state, "shut");
    EXPECT_FALSE(state.processes.pending_launches.contains("shut"));
    launch_game_process(state, "nowhere");
    EXPECT_FALSE(state.processes.pending_launches.contains("nowhere"));

    launch_game_process(state, "broken");
    EXPECT_FALSE(state.processes.pending_launches.contains("broken"));
    EXPECT_TRUE(state.processes.closed_games.contains("broken"));
    ASSERT_TRUE(state.processes.game_issues.contains("broken"));
    EXPECT_EQ(state.processes.game_issues.at("broken"), protocol::GameIssueKind::failed_to_start);
}

TEST(UnattendedUpdateOnState, SavesThePartyAfterAQuietMinute) {
    TempDir dir;
    Evening evening({});
    auto& state = evening.state;
    state.restarts.hand_off_paths = HandOffPaths{dir.path / "update-ready.json", dir.path / "resume.json", dir.path / "splash"};
    {
        std::ofstream out(state.restarts.hand_off_paths->update_ready_file);
        out << R"({"version":"9.1"})";
    }
    state.room_log.entries = {{4, 1700000000, protocol::ActivityKind::joined, "Ada joined", std::nullopt}};

    EXPECT_TRUE(watch_update_readiness_of(state.restarts, state.now));
    EXPECT_EQ(state.restarts.update_ready, "9.1");
    EXPECT_EQ(state.restarts.update_file_read_at, evening.now);
    EXPECT_FALSE(watch_update_readiness_of(state.restarts, state.now));

    try_unattended_update_of(state.restarts, state.party, state.processes, state.room_log, state.now, std::nullopt);
    EXPECT_FALSE(state.restarts.shutdown);
    evening.now += 59s;
    try_unattended_update_of(state.restarts, state.party, state.processes, state.room_log, state.now, std::nullopt);
    EXPECT_FALSE(state.restarts.shutdown);
    EXPECT_FALSE(fs::exists(state.restarts.hand_off_paths->resume_file));
    evening.now += 1s;
    try_unattended_update_of(state.restarts, state.party, state.processes, state.room_log, state.now, std::nullopt);
    EXPECT_TRUE(state.restarts.shutdown);
    auto resume = protocol::read_resume_text(testing::read_file(state.restarts.hand_off_paths->resume_file));
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->party.activity, state.room_log.entries);
    EXPECT_EQ(resume->lobby, std::nullopt);
}

TEST(OnboardingPollOnState, ShowsAndClearsTheError) {
    TempDir dir;
    Evening evening({});
    auto& state = evening.state;
    const fs::path file = dir.path / "onboarding.json";
    {
        std::ofstream out(file);
        out << R"({"complete":false,"game":"g1","error":"no disk space"})";
    }
    EXPECT_TRUE(poll_onboarding_file_of(state.restarts, file));
    EXPECT_EQ(state.restarts.onboarding_error, "no disk space");
    state.restarts.dismissed_onboarding_error = "old";
    fs::remove(file);
    EXPECT_TRUE(poll_onboarding_file_of(state.restarts, file));
    EXPECT_EQ(state.restarts.onboarding_error, std::nullopt);
    EXPECT_EQ(state.restarts.dismissed_onboarding_error, std::nullopt);
}

}  // namespace
}  // namespace velvary::daemon
