// The daemon executable's one-shot modes, run as real processes.

#include <gtest/gtest.h>

#include <csignal>

#include "support/test_support.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::daemon {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs the daemon with --launch-hidden or --allow-foreground and checks what its caller sees: the
// exit code, the error text and which processes remain. daemon_with prepares the options;
// run_daemon spawns, waits and only then reads the error file, which is complete once the process
// has ended. Below --launch-hidden the chain is wrapper, job keeper, game, and the fake game's
// record in the temporary folder gives the tests the process ids inside it. The exit code starts
// at -1, which no finished process reports, so a failed spawn or wait cannot pass for a result.
struct DaemonRun {
    int exit_code = -1;
    std::string stderr_text;
};

platform::SpawnOptions daemon_with(std::vector<std::string> args, const TempDir& dir) {
    platform::SpawnOptions o;
    o.program = VELVARY_DAEMON_PATH;
    o.args = std::move(args);
    o.env = {{"VELVARY_TEST_FAKE_GAME_DIR", dir.path.string()}};
    // A daemon address in the environment of the test run would otherwise be inherited by the
    // wrapper and its game.
    o.env_remove = {"VELVARY_ADDR"};
    // Appending means that a second run in the same folder adds to the text of the first.
    o.stderr_stream = platform::Stdio::append_to(dir.path / "stderr.txt");
    return o;
}

DaemonRun run_daemon(std::vector<std::string> args, const TempDir& dir) {
    auto child = platform::spawn(daemon_with(std::move(args), dir));
    EXPECT_TRUE(child) << child.error().describe();
    if (!child) return {};
    auto status = child->wait();
    EXPECT_TRUE(status);
    DaemonRun run;
    run.exit_code = status ? status->shell_code() : -1;
    run.stderr_text = testing::read_file(dir.path / "stderr.txt");
    return run;
}

TEST(LaunchHidden, PassesTheGameExitCodeThrough) {
    struct Case {
        std::vector<std::string> game_args;
        int exit_code;
    };
    // A game ended by a signal is reported as a shell does it, 128 plus the signal number: 15
    // gives 143 and 9 gives 137.
    const std::vector<Case> cases = {
        {{"--exit-code=0"}, 0},
        {{"--exit-code=3"}, 3},
        {{"--exit-code=255"}, 255},
        {{"--exit-early=42"}, 42},
        {{"--signal=15"}, 128 + SIGTERM},
        {{"--signal=9"}, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--launch-hidden", FAKE_GAME_PATH};
        args.insert(args.end(), c.game_args.begin(), c.game_args.end());
        DaemonRun run = run_daemon(args, dir);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.game_args.front();
        EXPECT_EQ(run.stderr_text, "") << c.game_args.front();
    }
}

TEST(LaunchHidden, GameGetsArgumentsEnvironmentAndDirectory) {
    TempDir dir;
    // A space, an empty argument, a quote and a closing backslash: each would be changed or lost
    // if the arguments were joined into one line and split again on the way to the game.
    auto options = daemon_with({"--launch-hidden", FAKE_GAME_PATH, "a b", "", "quote\"d\\"}, dir);
    options.env.emplace_back("VELVARY_GAME_ID", "g1");
    options.env.emplace_back("VELVARY_TOKEN", "t-1");
    options.cwd = dir.path;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    // The game has ended when the wrapper returns, so its record can be read without polling.
    ASSERT_EQ(child->wait()->code(), 0);
    auto records = testing::fake_game_records(dir.path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"a b", "", "quote\"d\\"}));
    EXPECT_NE(std::find(records[0].env.begin(), records[0].env.end(), "VELVARY_GAME_ID=g1"), records[0].env.end());
    EXPECT_NE(std::find(records[0].env.begin(), records[0].env.end(), "VELVARY_TOKEN=t-1"), records[0].env.end());
    // The fake game puts its id into the file name, here g1-<pid>.record, which again shows that
    // the variable reached it.
    EXPECT_TRUE(fs::exists(dir.path / ("g1-" + std::to_string(records[0].pid) + ".record")));
}

TEST(LaunchHidden, ReportsErrorsWithExitOne) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string stderr_prefix;
    };
    // An empty program name counts as missing even with an argument after it. The last two cases
    // look for a program by path and by name on PATH. Only the start of the line is compared
    // there, as the rest is not fixed by this test.
    const std::vector<Case> cases = {
        {{"--launch-hidden"}, "Error: invalid input: Missing game executable\n"},
        {{"--launch-hidden", "", "x"}, "Error: invalid input: Missing game executable\n"},
        {{"--launch-hidden", (dir.path / "no-such-game").string()}, "Error: os error 2: "},
        {{"--launch-hidden", "velvary-no-such-game-on-path"}, "Error: os error 2: "},
    };
    for (const auto& c : cases) {
        // All cases share one folder and the file is appended to. Left in place, the previous
        // case's line would come first and break both the prefix and the one-line check.
        fs::remove(dir.path / "stderr.txt");
        DaemonRun run = run_daemon(c.args, dir);
        EXPECT_EQ(run.exit_code, 1) << c.args.back();
        EXPECT_EQ(run.stderr_text.substr(0, c.stderr_prefix.size()), c.stderr_prefix) << c.args.back();
        // The first newline must also be the last character. Empty text would pass here, as both
        // sides are then npos; the prefix check above rules that out.
        EXPECT_EQ(run.stderr_text.find('\n'), run.stderr_text.size() - 1) << "one line: " << run.stderr_text;
    }
}

TEST(AllowForeground, ExitsZeroSilently) {
    TempDir dir;
    DaemonRun run = run_daemon({"--allow-foreground"}, dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "");
}

// The game and its grandchild, once the game has recorded itself.
testing::FakeGameRecord wait_for_record(const TempDir& dir) {
    // The game starts two levels below the spawned wrapper, so a successful spawn does not mean
    // that it runs yet. After a timeout the record is empty, and the caller stops on its pid of 0.
    std::vector<testing::FakeGameRecord> records;
    EXPECT_TRUE(testing::wait_until([&] {
        records = testing::fake_game_records(dir.path);
        return !records.empty();
    }));
    return records.empty() ? testing::FakeGameRecord{} : records.front();
}

TEST(LaunchHidden, NoProcessOfTheGameOutlivesTheJob) {
    enum class End { game_exits, wrapper_killed, handle_dropped };
    struct Case {
        const char* name;
        std::vector<std::string> game_args;
        End end;
    };
    // The hanging games stay until something outside ends them. A grandchild in its own session
    // has left the game's process group, so a signal to that group alone would miss it.
    const std::vector<Case> cases = {
        {"game exits, grandchild in its group", {"--spawn-grandchild", "--exit-code=5"}, End::game_exits},
        {"game exits, grandchild in its own session", {"--detach-grandchild", "--exit-code=5"}, End::game_exits},
        {"wrapper killed, grandchild in its group", {"--spawn-grandchild", "--hang"}, End::wrapper_killed},
        {"wrapper killed, grandchild in its own session", {"--detach-grandchild", "--hang"}, End::wrapper_killed},
        {"wrapper killed, game alone", {"--hang"}, End::wrapper_killed},
        {"wrapper handle dropped", {"--detach-grandchild", "--hang"}, End::handle_dropped},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--launch-hidden", FAKE_GAME_PATH};
        args.insert(args.end(), c.game_args.begin(), c.game_args.end());
        auto wrapper = platform::spawn(daemon_with(args, dir));
        ASSERT_TRUE(wrapper) << c.name;
        const pid_t wrapper_pid = wrapper->pid();
        auto record = wait_for_record(dir);
        ASSERT_NE(record.pid, 0) << c.name;
        EXPECT_NE(record.ppid, wrapper_pid) << c.name << ": the game runs below the job keeper";
        // The game's parent is the wrapper's job keeper; it must go as well.
        std::vector<int> job = {record.pid, record.ppid};
        if (record.grandchild) job.push_back(*record.grandchild);
        if (c.end != End::game_exits) {
            // Not asked when the game exits by itself, because wrapper and keeper may be gone by
            // now. In the other cases the keeper is the wrapper's only child.
            EXPECT_EQ(platform::living_children(wrapper_pid), std::vector<pid_t>{record.ppid}) << c.name;
        }
        switch (c.end) {
            case End::game_exits:
                EXPECT_EQ(wrapper->wait()->code(), 5) << c.name;
                // The wrapper only returns once the job is empty.
                for (int pid : job) EXPECT_FALSE(platform::process_alive(pid)) << c.name << " pid " << pid;
                break;
            case End::wrapper_killed:
                // All must be alive first, or a process that had died earlier would count as ended
                // by the kill.
                for (int pid : job) ASSERT_TRUE(platform::process_alive(pid)) << c.name;
                // SIGKILL cannot be caught, so the wrapper gets no chance to clean up and the end
                // of the job cannot depend on its code.
                ASSERT_TRUE(wrapper->kill(SIGKILL));
                EXPECT_EQ(wrapper->wait()->signal(), SIGKILL) << c.name;
                break;
            case End::handle_dropped:
                for (int pid : job) ASSERT_TRUE(platform::process_alive(pid)) << c.name;
                *wrapper = platform::Child{};
                break;
        }
        for (int pid : job) {
            // Polled, since after a kill the rest of the job goes a moment later.
            EXPECT_TRUE(testing::wait_until([&] { return !platform::process_alive(pid); })) << c.name << " pid " << pid;
        }
    }
}

}  // namespace
}  // namespace velvary::daemon
