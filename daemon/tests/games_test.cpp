// The process watch with real fake-game children and a clock of the test's own.

#include <gtest/gtest.h>

#include <csignal>

#include <boost/asio/io_context.hpp>

#include "support/test_support.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/startup/serve.hpp"

namespace velvary::daemon {
namespace {

using namespace std::chrono_literals;
using protocol::GameIssueKind;

protocol::GameMeta fake(const std::string& id, std::vector<std::string> args) {
    protocol::GameMeta game;
    game.id = id;
    game.title = id;
    game.launch = protocol::LaunchSpec{FAKE_GAME_PATH, std::move(args), std::nullopt, {}};
    return game;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct Evening {
    boost::asio::io_context io;
    Clock::time_point now = Clock::now();
    DaemonState state;

    explicit Evening(Shelf shelf) : state(std::move(shelf), "127.0.0.1:1", std::nullopt, io.get_executor()) {
        state.now = [this] { return now; };
    }

    pid_t pid_of(const std::string& game) {
        if (auto it = state.processes.pending_launches.find(game); it != state.processes.pending_launches.end()) return it->second.child.pid();
        if (auto it = state.processes.running_games.find(game); it != state.processes.running_games.end()) return it->second.pid();
        return -1;
    }

    // Runs the waits for released children until the processes are gone.
    bool reaped(std::vector<pid_t> pids) {
        return testing::wait_until([&] {
            io.run_for(10ms);
            io.restart();
            return std::all_of(pids.begin(), pids.end(), process_gone);
        });
    }
};

TEST(GameProcessWatch, LaunchesWithoutHelloEndAsIssues) {
    // "slow" fits the empty party best and heads the playlist, so the party
    // still needs it while it waits.
    auto quick_game = fake("quick", {"--exit-early=3"});
    quick_game.min_players = 4;
    Evening evening({quick_game, fake("slow", {"--hang"}), fake("lobby", {"--exit-early=0"})});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    ASSERT_EQ(core::games_in_use(state.party), std::vector<GameId>{"slow"});
    for (const char* game : {"quick", "slow", "lobby"}) ASSERT_TRUE(launch_game(state, game).has_value()) << game;
    const pid_t quick = evening.pid_of("quick");
    const pid_t slow = evening.pid_of("slow");

    // A game that exits before its hello fails to start; the lobby, gone as
    // well, is the watchdog's business.
    ASSERT_TRUE(testing::wait_until([&] {
        watch_game_process(state);
        return state.processes.game_issues.contains("quick");
    }));
    EXPECT_EQ(state.processes.game_issues, (std::unordered_map<GameId, GameIssueKind>{{"quick", GameIssueKind::failed_to_start}}));
    EXPECT_EQ(state.processes.closed_games, (std::unordered_set<GameId>{"quick"}));
    EXPECT_FALSE(state.processes.pending_launches.contains("quick"));
    EXPECT_TRUE(state.processes.pending_launches.contains("slow"));
    EXPECT_TRUE(state.processes.pending_launches.contains("lobby"));
    EXPECT_TRUE(evening.reaped({quick}));

    // 600 s without a hello is not yet too late; the next pass after it is.
    evening.now += hello_deadline;
    watch_game_process(state);
    EXPECT_TRUE(state.processes.pending_launches.contains("slow"));
    EXPECT_FALSE(state.processes.game_issues.contains("slow"));
    evening.now += 1ms;
    watch_game_process(state);
    EXPECT_FALSE(state.processes.pending_launches.contains("slow"));
    EXPECT_EQ(state.processes.game_issues.at("slow"), GameIssueKind::startup_timeout);
    EXPECT_TRUE(state.processes.closed_games.contains("slow"));
    EXPECT_TRUE(evening.reaped({slow}));

    // However long the lobby takes, this watch leaves it alone.
    evening.now += 10h;
    watch_game_process(state);
    EXPECT_TRUE(state.processes.pending_launches.contains("lobby"));
    EXPECT_FALSE(state.processes.game_issues.contains("lobby"));
}

TEST(GameProcessWatch, AGameWhoseEndIsBeingDispatchedIsNotLaunchedAgain) {
    Evening evening({fake("slow", {"--hang"})});
    evening.state.processes.quitting_game = "slow";
    auto launched = launch_game(evening.state, "slow");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), "not respawning a game that just quit");
    EXPECT_TRUE(evening.state.processes.pending_launches.empty());
}

TEST(GameProcessWatch, KillingAllGamesEmptiesBothTablesAndReapsEveryChild) {
    Evening evening({fake("one", {"--hang"}), fake("two", {"--hang"})});
    auto& state = evening.state;
    ASSERT_TRUE(launch_game(state, "one").has_value());
    ASSERT_TRUE(launch_game(state, "two").has_value());
    const pid_t one = evening.pid_of("one");
    const pid_t two = evening.pid_of("two");
    // "two" said hello.
    state.processes.running_games.emplace("two", std::move(state.processes.pending_launches.at("two").child));
    state.processes.pending_launches.erase("two");

    kill_all_games(state.processes, state.executor);
    EXPECT_TRUE(state.processes.pending_launches.empty());
    EXPECT_TRUE(state.processes.running_games.empty());
    EXPECT_TRUE(state.processes.game_issues.empty());
    EXPECT_TRUE(evening.reaped({one, two}));
}

TEST(LobbyWatchdog, ALobbyWithoutTheLobbyProtocolGoneEndsTheEvening) {
    Evening evening({fake("lobby", {"--exit-early=0"}), fake("game", {"--hang"})});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    state.lobby.desktop_mode = true;
    ASSERT_TRUE(launch_game(state, "lobby").has_value());
    ASSERT_TRUE(launch_game(state, "game").has_value());
    const pid_t game = evening.pid_of("game");
    platform::Result<bool> ended;
    ASSERT_TRUE(testing::wait_until([&] {
        ended = watch_pass(state);
        return !ended || *ended;
    }));
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(state.processes.pending_launches.empty());
    EXPECT_TRUE(evening.reaped({game}));
}

TEST(LobbyWatchdog, ALobbyWithTheLobbyProtocolIsRestartedThreeTimesThenRecovered) {
    Evening evening({fake("lobby", {"--exit-early=0"})});
    auto& state = evening.state;
    state.party.lobby_game = "lobby";
    state.party.lobby_api = true;
    ASSERT_TRUE(launch_game(state, "lobby").has_value());
    for (unsigned attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(testing::wait_until([&] {
            auto ended = watch_pass(state);
            EXPECT_TRUE(ended.has_value() && !*ended);
            return state.lobby.lobby_restarts == attempt;
        })) << attempt;
        EXPECT_TRUE(state.processes.pending_launches.contains("lobby"));
    }
    ASSERT_TRUE(testing::wait_until([&] {
        (void)watch_pass(state);
        return state.lobby.lobby_recovery;
    }));
    EXPECT_EQ(state.lobby.lobby_restarts, 3);
    EXPECT_FALSE(state.processes.pending_launches.contains("lobby"));
    // Later passes change nothing.
    EXPECT_EQ(watch_pass(state), false);
    EXPECT_EQ(state.lobby.lobby_restarts, 3);
    EXPECT_TRUE(state.processes.pending_launches.empty());
}

// The pass only ends the loop: the games are stopped by the stop itself,
// once what they wait on has been answered.
TEST(ServePass, ShutdownEndsTheLoopAndLeavesTheGamesToTheStop) {
    Evening evening({fake("slow", {"--hang"})});
    auto& state = evening.state;
    ASSERT_TRUE(launch_game(state, "slow").has_value());
    const pid_t slow = evening.pid_of("slow");
    EXPECT_EQ(watch_pass(state), false);
    state.restarts.shutdown = true;
    EXPECT_EQ(watch_pass(state), true);
    EXPECT_TRUE(state.processes.pending_launches.contains("slow"));
    kill_all_games(state.processes, state.executor);
    EXPECT_TRUE(state.processes.pending_launches.empty());
    EXPECT_FALSE(state.processes.game_issues.contains("slow"));
    EXPECT_TRUE(evening.reaped({slow}));
}

}  // namespace
}  // namespace velvary::daemon
