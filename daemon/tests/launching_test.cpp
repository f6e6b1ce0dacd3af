// Building and starting the launch of a game or of the lobby.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "velvary/daemon/games/launching.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/platform/foreground.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using protocol::LaunchSpec;
using testing::env_map;
using testing::TempDir;

// Follows a launch from its parts to a running process: the token, the choice of the wrapper, the
// options build_launch makes, the gate that may refuse, and start_launch with the fake game. The
// first tests only compare returned values; the StartLaunch tests spawn processes and read what
// the game recorded about itself. This env_map takes the pairs of the launch options and fails on
// a name set twice, which a plain map would hide; the one from the test support serves the
// recorded environments. Both StartLaunch outcomes matter to a caller: a pending launch that owns
// its child, or an error with a system code.
std::map<std::string, std::string> env_map(const std::vector<std::pair<std::string, std::string>>& env) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : env) {
        EXPECT_FALSE(out.contains(k)) << "set twice: " << k;
        out[k] = v;
    }
    return out;
}

TEST(LaunchToken, IsAFreshLowerCaseVersionFourUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string token = make_launch_token();
        ASSERT_EQ(token.size(), 36u) << token;
        for (std::size_t p = 0; p < token.size(); ++p) {
            // A UUID is written in groups of 8, 4, 4, 4 and 12 digits, which puts the dashes at 8,
            // 13, 18 and 23.
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(token[p], '-') << token;
            } else {
                EXPECT_TRUE((token[p] >= '0' && token[p] <= '9') || (token[p] >= 'a' && token[p] <= 'f')) << token;
            }
        }
        // The first digit of the third group is the version, 4 for a random UUID.
        EXPECT_EQ(token[14], '4') << token;
        // The top two bits of this digit are fixed to 10, the standard variant, which leaves 8, 9,
        // a and b.
        EXPECT_NE(std::string_view("89ab").find(token[19]), std::string_view::npos) << token;
        auto parsed = json::Uuid::parse(token);
        ASSERT_TRUE(parsed) << token;
        // Parsing and printing must give the same text, so a token can be compared as a string or
        // as a Uuid.
        EXPECT_EQ(parsed->to_string(), token);
        EXPECT_TRUE(seen.insert(token).second) << "repeated token";
    }
}

TEST(HiddenLaunch, ChoosesTheWrapperOnlyForOrdinaryGames) {
    struct Case {
        std::string command;
        bool is_lobby;
        std::optional<fs::path> own;
        bool wrapped;
    };
    const fs::path daemon = "/opt/velvary/velvary-daemon";
    // Batch files are told by their whole extension in any letter case, so .BAT and .Cmd start
    // directly while .cmdx is wrapped. The own path must be the daemon's by name, with case and an
    // .exe ending ignored; a host program under another name has no --launch-hidden to offer, and
    // an unknown path leaves nothing to wrap with.
    const std::vector<Case> cases = {
        {"/games/game.exe", false, daemon, true},
        {"game", false, daemon, true},
        {"/games/start.bat", false, daemon, false},
        {"/games/START.BAT", false, daemon, false},
        {"/games/run.Cmd", false, daemon, false},
        {"/games/run.cmdx", false, daemon, true},
        {"/games/lobby.exe", true, daemon, false},
        {"/games/game.exe", false, std::nullopt, false},
        {"/games/game.exe", false, fs::path("/opt/velvary/other-host"), false},
        {"/games/game.exe", false, fs::path("C:/Velvary/Velvary-Daemon.exe"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uses_hidden_launch(LaunchSpec{c.command, {}, {}, {}}, c.is_lobby, c.own), c.wrapped)
            << c.command << " lobby=" << c.is_lobby << " own=" << (c.own ? c.own->string() : "none");
    }
}

TEST(BuildLaunch, WrapsArgumentsAndSetsTheHandshakeOverTheSpec) {
    // The spec tries to set names that belong to the daemon. Its game id and token are replaced,
    // "spoofed" by g1 and "mine" by tok, its overlay key is dropped, and only EXTRA passes
    // through.
    LaunchSpec spec{"game.exe", {"a", "b"}, "/games", {{"VELVARY_GAME_ID", "spoofed"}, {"VELVARY_TOKEN", "mine"},
                                                       {"VELVARY_OVERLAY_KEY", "leak"}, {"EXTRA", "x"}}};
    LaunchContext context{"127.0.0.1:7912", fs::path("/opt/velvary/velvary-daemon"), "http://127.0.0.1:7913/overlay"};
    auto o = build_launch(spec, "g1", false, "tok", context);
    EXPECT_EQ(o.program, "/opt/velvary/velvary-daemon");
    // The game's own command moves behind the switch as an argument, because the program started
    // is now the daemon. The working directory stays that of the game.
    EXPECT_EQ(o.args, (std::vector<std::string>{"--launch-hidden", "game.exe", "a", "b"}));
    EXPECT_EQ(o.cwd, fs::path("/games"));
    // The whole map is compared, so a variable added in build_launch has to be added here as well.
    EXPECT_EQ(env_map(o.env), (std::map<std::string, std::string>{
                                  {"EXTRA", "x"},
                                  {"VELVARY", "1"},
                                  {"VELVARY_ADDR", "127.0.0.1:7912"},
                                  {"VELVARY_GAME_ID", "g1"},
                                  {"VELVARY_TOKEN", "tok"},
                                  {"VELVARY_FOREGROUND_HELPER", "/opt/velvary/velvary-daemon"},
                                  {"VELVARY_OVERLAY_URL", "http://127.0.0.1:7913/overlay"},
                              }));
    // Leaving the key out of env is not enough: a child inherits the daemon's environment, and
    // only the removal keeps the daemon's own key from it.
    EXPECT_EQ(o.env_remove, std::vector<std::string>{"VELVARY_OVERLAY_KEY"});
    EXPECT_EQ(o.stdin_stream.kind, platform::Stdio::Kind::inherit);
    EXPECT_EQ(o.stdout_stream.kind, platform::Stdio::Kind::inherit);
    EXPECT_EQ(o.stderr_stream.kind, platform::Stdio::Kind::inherit);
}

TEST(BuildLaunch, LobbyAndUnknownOwnPathStartTheSpecDirectly) {
    LaunchSpec spec{"/games/lobby", {"--x"}, std::nullopt, {{"VELVARY_LOBBY_API", "1"}}};
    struct Case {
        const char* name;
        bool is_lobby;
        LaunchContext context;
        std::vector<std::string> removed;
    };
    // A value that is not known is put on the removal list, so that the game does not inherit one
    // from around the daemon and take it for this launch. The lobby is not wrapped although the
    // own path is known, yet it still gets the foreground helper.
    const std::vector<Case> cases = {
        {"lobby", true, {"127.0.0.1:1", fs::path("/opt/velvary-daemon"), std::nullopt}, {"VELVARY_OVERLAY_URL", "VELVARY_OVERLAY_KEY"}},
        {"own path unknown", false, {"127.0.0.1:1", std::nullopt, "u"}, {"VELVARY_FOREGROUND_HELPER", "VELVARY_OVERLAY_KEY"}},
    };
    for (const auto& c : cases) {
        auto o = build_launch(spec, "hallvora", c.is_lobby, "tok", c.context);
        EXPECT_EQ(o.program, "/games/lobby") << c.name;
        EXPECT_EQ(o.args, std::vector<std::string>{"--x"}) << c.name;
        // No directory in the spec stays no directory, so the child starts in the daemon's own.
        EXPECT_EQ(o.cwd, std::nullopt) << c.name;
        auto env = env_map(o.env);
        EXPECT_EQ(env["VELVARY_LOBBY_API"], "1") << c.name;
        EXPECT_EQ(env.contains("VELVARY_FOREGROUND_HELPER"), c.context.own_executable.has_value()) << c.name;
        EXPECT_EQ(env.contains("VELVARY_OVERLAY_URL"), c.context.overlay_url.has_value()) << c.name;
        EXPECT_EQ(o.env_remove, c.removed) << c.name;
    }
}

TEST(LobbyApi, OnlyExactlyOneCounts) {
    struct Case {
        std::optional<std::map<std::string, std::string>> env;  // none: no spec
        bool speaks;
    };
    // The value is compared as exact text: "true", an empty value and a 1 after a space all count
    // as no. The name must match in case too.
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {std::map<std::string, std::string>{}, false},
        {std::map<std::string, std::string>{{"VELVARY_LOBBY_API", "1"}}, true},
        {std::map<std::string, std::string>{{"VELVARY_LOBBY_API", "true"}}, false},
        {std::map<std::string, std::string>{{"VELVARY_LOBBY_API", " 1"}}, false},
        {std::map<std::string, std::string>{{"VELVARY_LOBBY_API", ""}}, false},
        {std::map<std::string, std::string>{{"velvary_lobby_api", "1"}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::optional<LaunchSpec> spec;
        // Without this the spec stays empty, which is the case of a lobby with no launch spec at
        // all.
        if (cases[i].env) spec = LaunchSpec{"/games/lobby", {}, std::nullopt, *cases[i].env};
        EXPECT_EQ(lobby_spec_speaks_api(spec), cases[i].speaks) << i;
    }
}

TEST(LaunchGateCheck, RefusesRepeatsClosedGamesAndMissingSpecs) {
    struct Case {
        LaunchFacts facts;
        LaunchGate gate;
    };
    // The cases with several facts fix which answer wins: already there, then just quit, then
    // closed by the party, and only then the question of a spec. The second case has the first
    // three at once and still gives already_there. A missing spec gives prioritize_install when
    // prewarming and no_spec otherwise.
    const std::vector<Case> cases = {
        {{.has_spec = true}, LaunchGate::launch},
        {{.connected_or_pending = true, .quitting = true, .closed = true, .has_spec = true}, LaunchGate::already_there},
        {{.quitting = true, .closed = true, .has_spec = true}, LaunchGate::just_quit},
        {{.closed = true, .has_spec = true, .prewarm = true}, LaunchGate::closed_by_party},
        {{.closed = true}, LaunchGate::closed_by_party},
        {{.prewarm = true}, LaunchGate::prioritize_install},
        {{}, LaunchGate::no_spec},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(check_launch("g", cases[i].facts), cases[i].gate) << i;
}

TEST(OwnExecutable, IsThisProgram) {
    auto own = own_executable_path();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->is_absolute());
    // The name of the test program's build target; renaming the target means changing this line.
    EXPECT_EQ(own->filename(), "daemon_tests");
}

// The overlay key of the daemon's own environment for the length of a test.
struct OverlayKeyInEnvironment {
    OverlayKeyInEnvironment() { ::setenv("VELVARY_OVERLAY_KEY", "host-secret", 1); }
    // The environment belongs to the whole process, so without this later tests would run with the
    // key. It removes the variable and does not bring back an earlier value.
    ~OverlayKeyInEnvironment() { ::unsetenv("VELVARY_OVERLAY_KEY"); }
};

// What this process writes to standard output (where the log goes) while it lives.
class StdoutCapture {
public:
    explicit StdoutCapture(const fs::path& file) : file_(file) {
        // Text still in the buffer would otherwise be written after the switch and land in the
        // capture file.
        std::fflush(stdout);
        // Works on the descriptor and not on the stream, so output that bypasses stdio is caught
        // too. The copy is the only way back to the real standard output.
        saved_ = ::dup(1);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    std::string finish() {
        // -1 marks the capture as finished. The destructor calls this again, and then it only
        // reads the file.
        if (saved_ >= 0) {
            // Before switching back, since buffered lines would otherwise go to the real output
            // and be missing from the result.
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
        }
        return testing::read_file(file_);
    }
    // Gives standard output back if a test leaves before calling finish itself.
    ~StdoutCapture() { finish(); }

private:
    fs::path file_;
    int saved_ = -1;
};

testing::FakeGameRecord wait_for_record(const TempDir& dir) {
    std::vector<testing::FakeGameRecord> records;
    // The wrapped game starts some time after start_launch has returned, so its record has to be
    // waited for. An empty record has pid 0, on which the caller stops.
    EXPECT_TRUE(testing::wait_until([&] {
        records = testing::fake_game_records(dir.path);
        return !records.empty();
    }));
    return records.empty() ? testing::FakeGameRecord{} : records.front();
}

TEST(StartLaunch, RealGameRunsBelowTheWrapperAndLobbyDirectly) {
    struct Case {
        const char* name;
        std::string game;
        bool is_lobby;
    };
    const std::vector<Case> cases = {{"game", "g1", false}, {"lobby", "hallvora", true}};
    // The overlay key now comes from two sides, this process's environment and the spec below, and
    // must reach the game from neither.
    OverlayKeyInEnvironment key;
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path / "work");
        LaunchSpec spec{FAKE_GAME_PATH, {"--hang", "two words"}, (dir.path / "work").string(),
                        {{"VELVARY_TEST_FAKE_GAME_DIR", dir.path.string()}, {"VELVARY_GAME_ID", "spoofed"},
                         {"VELVARY_OVERLAY_KEY", "spec-secret"}}};
        if (c.is_lobby) spec.env["VELVARY_LOBBY_API"] = "1";
        LaunchContext context{"127.0.0.1:1", fs::path(VELVARY_DAEMON_PATH), "http://127.0.0.1:2/overlay"};
        const auto before = Clock::now();
        // The most talkative level, so the check that the token is not logged covers the detailed
        // lines too.
        logging::init("trace");
        StdoutCapture capture(dir.path / "log.txt");
        auto pending = start_launch(spec, c.game, c.is_lobby, context);
        // Finished before the first assertion: a failure message goes to standard output and would
        // otherwise vanish into the log file.
        const std::string log = capture.finish();
        logging::init(std::nullopt);
        ASSERT_TRUE(pending) << c.name << ": " << pending.error().describe();
        EXPECT_NE(log.find("INFO velvary_daemon: launched game process game=" + c.game + " command="), std::string::npos)
            << log;
        EXPECT_EQ(log.find(pending->token), std::string::npos) << "the token is never logged";
        // The start time must be taken during the call, not left at a default.
        EXPECT_GE(pending->started, before) << c.name;
        auto record = wait_for_record(dir);
        ASSERT_NE(record.pid, 0) << c.name;

        // The wrapper's own switch and the program path must not show up here; the game sees just
        // what the spec lists, with "two words" still one argument.
        EXPECT_EQ(record.args, (std::vector<std::string>{"--hang", "two words"})) << c.name;
        auto env = env_map(record.env);
        EXPECT_EQ(env["VELVARY"], "1") << c.name;
        EXPECT_EQ(env["VELVARY_ADDR"], "127.0.0.1:1") << c.name;
        EXPECT_EQ(env["VELVARY_GAME_ID"], c.game) << c.name;
        EXPECT_EQ(env["VELVARY_TOKEN"], pending->token) << c.name;
        EXPECT_EQ(env["VELVARY_FOREGROUND_HELPER"], VELVARY_DAEMON_PATH) << c.name;
        EXPECT_EQ(env["VELVARY_OVERLAY_URL"], "http://127.0.0.1:2/overlay") << c.name;
        EXPECT_FALSE(env.contains("VELVARY_OVERLAY_KEY")) << c.name;
        EXPECT_EQ(env.contains("VELVARY_LOBBY_API"), c.is_lobby) << c.name;
        // The link gives the real path, so the expected folder is made canonical in case the
        // temporary folder is reached through a symbolic link.
        EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(record.pid) / "cwd"),
                  fs::canonical(dir.path / "work"))
            << c.name;

        // The game's ancestry: game, job keeper, wrapper, this test. The lobby is our own child.
        auto chain = platform::process_chain(record.pid);
        // For the lobby the pending child is the process itself; for a game it is the wrapper, so
        // that pid is not the game's.
        if (c.is_lobby) {
            EXPECT_EQ(record.pid, pending->child.pid()) << c.name;
            EXPECT_EQ(record.ppid, ::getpid()) << c.name;
        } else {
            ASSERT_GE(chain.size(), 4u) << c.name;
            EXPECT_NE(record.pid, pending->child.pid()) << c.name;
            // The chain starts with the game at 0 and the job keeper at 1, so the wrapper is at 2
            // and this test at 3.
            EXPECT_EQ(chain[2], pending->child.pid()) << c.name << ": the wrapper is the game's launcher";
            EXPECT_EQ(chain[3], ::getpid()) << c.name;
        }

        // Dropping the pending launch ends the game.
        pending->child = platform::Child{};
        // The child dropped is the wrapper in one case and the lobby in the other, but the game's
        // own process must go in both.
        EXPECT_TRUE(testing::wait_until([&] { return !platform::process_alive(record.pid); })) << c.name;
    }
}

TEST(StartLaunch, ProgramThatCannotStartIsAnError) {
    TempDir dir;
    // Started directly, so the failure comes back from start_launch itself. Below a wrapper the
    // start would succeed and only the wrapper's exit code and error text would tell.
    LaunchSpec spec{(dir.path / "missing").string(), {}, std::nullopt, {}};
    LaunchContext context{"127.0.0.1:1", std::nullopt, std::nullopt};
    auto pending = start_launch(spec, "lobby", true, context);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().os_code, ENOENT);

    // Here the program exists and its working directory does not. The code is ENOENT again, so it
    // alone does not tell which of the two was missing.
    spec = LaunchSpec{FAKE_GAME_PATH, {}, (dir.path / "no-such-dir").string(), {}};
    pending = start_launch(spec, "lobby", true, context);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().os_code, ENOENT);
}

}  // namespace
}  // namespace velvary::daemon
