#include "velvary/daemon/games/focus_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const FocusInstant t0 = FocusInstant{} + std::chrono::hours(5);

json::Uuid id(std::uint8_t n) {
    json::Uuid u;
    u.bytes[15] = n;
    return u;
}

struct Step {
    int ms;
    std::optional<WatchedPhase> phase;  // none: no active session
    ScreenOwner owner;
    FocusStep expected;
    std::uint8_t session = 1;
};

void run_steps(std::span<const Step> steps, std::string_view name) {
    FocusWatch watch;
    int index = 0;
    for (const Step& s : steps) {
        std::optional<WatchedSession> active;
        if (s.phase) {
            active = WatchedSession{id(s.session), *s.phase};
        }
        EXPECT_EQ(step_focus_watch(watch, t0 + milliseconds(s.ms), active, s.owner), s.expected)
            << name << " step " << index;
        ++index;
    }
}

constexpr auto running = WatchedPhase::running;
constexpr auto paused = WatchedPhase::paused;
constexpr auto other = WatchedPhase::other;
constexpr auto game = ScreenOwner::game;
constexpr auto undecided = ScreenOwner::undecided;
constexpr auto elsewhere = ScreenOwner::elsewhere;
constexpr auto nothing = FocusStep::nothing;
constexpr auto pause = FocusStep::pause;
constexpr auto resume = FocusStep::resume;

TEST(FocusWatch, PausesAfterHalfASecondAndResumesAfterAThird) {
    const Step steps[] = {
        {0, running, game, nothing},       {100, running, elsewhere, nothing}, {599, running, elsewhere, nothing},
        {600, running, elsewhere, pause},  {700, paused, elsewhere, nothing},  {800, paused, game, nothing},
        {1099, paused, game, nothing},     {1100, paused, game, resume},       {1200, running, game, nothing},
        // The resumed game was seen in front again, so it can lose the screen again.
        {1300, running, elsewhere, nothing}, {1800, running, elsewhere, pause},
    };
    run_steps(steps, "round trip");
}

TEST(FocusWatch, InterruptionsRestartTheDelays) {
    const Step lost[] = {
        {0, running, game, nothing},         {0, running, elsewhere, nothing}, {400, running, undecided, nothing},
        {500, running, elsewhere, nothing},  {999, running, elsewhere, nothing}, {1000, running, elsewhere, pause},
    };
    run_steps(lost, "undecided while lost");
    const Step back[] = {
        {0, running, game, nothing},     {0, running, elsewhere, nothing}, {500, running, elsewhere, pause},
        {600, paused, game, nothing},    {800, paused, undecided, nothing}, {850, paused, game, nothing},
        {1149, paused, game, nothing},   {1150, paused, game, resume},
    };
    run_steps(back, "undecided while back");
    const Step away_again[] = {
        {0, running, game, nothing},     {0, running, elsewhere, nothing}, {500, running, elsewhere, pause},
        {600, paused, game, nothing},    {800, paused, elsewhere, nothing}, {850, paused, game, nothing},
        {1150, paused, game, resume},
    };
    run_steps(away_again, "elsewhere while back");
}

TEST(FocusWatch, GamesThatNeverHadTheScreenOrWerePausedOtherwise) {
    const Step never_seen[] = {
        {0, running, elsewhere, nothing}, {5000, running, elsewhere, nothing}, {9000, running, undecided, nothing},
    };
    run_steps(never_seen, "never in front");
    // Paused by the party, not by the watch: coming to the front resumes nothing...
    const Step party_pause[] = {
        {0, running, game, nothing}, {100, paused, game, nothing}, {1000, paused, game, nothing},
        // ...unless something else took the screen meanwhile.
        {1100, paused, elsewhere, nothing}, {1200, paused, game, nothing}, {1500, paused, game, resume},
    };
    run_steps(party_pause, "party pause");
    // A pause that did not take (still running): the game must be seen again first.
    const Step pause_refused[] = {
        {0, running, game, nothing},          {0, running, elsewhere, nothing}, {500, running, elsewhere, pause},
        {600, running, elsewhere, nothing},   {2000, running, elsewhere, nothing}, {2100, running, game, nothing},
        {2200, running, elsewhere, nothing},  {2700, running, elsewhere, pause},
    };
    run_steps(pause_refused, "pause refused");
}

TEST(FocusWatch, SessionChangesAndOtherPhasesForget) {
    const Step new_session[] = {
        {0, running, game, nothing, 1}, {0, running, elsewhere, nothing, 1},
        // Another session: its game has not been seen in front yet.
        {100, running, elsewhere, nothing, 2}, {1000, running, elsewhere, nothing, 2},
    };
    run_steps(new_session, "new session");
    const Step no_session[] = {
        {0, running, game, nothing}, {0, std::nullopt, game, nothing}, {100, running, elsewhere, nothing},
        {1000, running, elsewhere, nothing},
    };
    run_steps(no_session, "no session between");
    const Step other_phase[] = {
        {0, running, game, nothing},   {0, running, elsewhere, nothing}, {500, running, elsewhere, pause},
        {600, other, game, nothing},   {700, paused, game, nothing},     {2000, paused, game, nothing},
    };
    run_steps(other_phase, "finished between");

    FocusWatch watch;
    step_focus_watch(watch, t0, WatchedSession{id(1), running}, game);
    step_focus_watch(watch, t0, std::nullopt, game);
    EXPECT_EQ(watch, FocusWatch{});
}

TEST(WaitingGameWatch, StartsAGameThePartySwitchedTo) {
    struct W {
        int ms;
        std::optional<std::string> game;
        bool holds;
        std::optional<std::string> expected;
    };
    const W steps[] = {
        // In front all along: never started by this rule.
        {0, "quiz", true, std::nullopt},
        {1000, "quiz", true, std::nullopt},
        // Behind another window, then in front for 0.3 s.
        {1100, "quiz", false, std::nullopt},
        {1200, "quiz", true, std::nullopt},
        {1499, "quiz", true, std::nullopt},
        {1500, "quiz", true, "quiz"},
        {1600, "quiz", true, std::nullopt},
        // Losing the screen again re-arms; going behind resets the delay.
        {1700, "quiz", false, std::nullopt},
        {1800, "quiz", true, std::nullopt},
        {1900, "quiz", false, std::nullopt},
        {2000, "quiz", true, std::nullopt},
        {2300, "quiz", true, "quiz"},
        // Another waiting game starts unarmed.
        {2400, "race", false, std::nullopt},
        {2500, "race", true, std::nullopt},
        {2800, "race", true, "race"},
        {2900, "race", false, std::nullopt},
        {3000, "kart", true, std::nullopt},
        {3400, "kart", true, std::nullopt},
        // No waiting game forgets everything.
        {3500, "kart", false, std::nullopt},
        {3600, std::nullopt, true, std::nullopt},
        {3700, "kart", true, std::nullopt},
        {4100, "kart", true, std::nullopt},
    };
    WaitingGameWatch watch;
    int index = 0;
    for (const W& s : steps) {
        EXPECT_EQ(step_waiting_game_watch(watch, t0 + milliseconds(s.ms), s.game, s.holds), s.expected)
            << "step " << index;
        ++index;
    }
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "velvary-focus-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(ScreenHolder, ChainOrCanonicalCommand) {
    TempDir dir;
    fs::create_directories(dir.path / "games" / "quiz");
    std::ofstream(dir.path / "games" / "quiz" / "quiz.bin") << "";
    fs::create_directory_symlink(dir.path / "games", dir.path / "shelf");
    fs::path real = fs::canonical(dir.path / "games" / "quiz" / "quiz.bin");

    ForegroundView view{{400, 300, 200}, real};
    struct Case {
        std::optional<pid_t> child;
        std::optional<fs::path> command;
        bool holds;
    };
    const Case cases[] = {
        {400, std::nullopt, true},
        {200, std::nullopt, true},
        {500, std::nullopt, false},
        {std::nullopt, dir.path / "shelf" / "quiz" / "quiz.bin", true},
        {500, dir.path / "games" / "quiz" / ".." / "quiz" / "quiz.bin", true},
        {500, dir.path / "games" / "quiz" / "other.bin", false},
        {500, dir.path / "games" / "quiz", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(game_holds_screen(view, c.child, c.command), c.holds)
            << (c.child ? *c.child : 0) << " " << (c.command ? c.command->string() : "");
    }
    ForegroundView pathless{{400}, std::nullopt};
    EXPECT_FALSE(game_holds_screen(pathless, 500, dir.path / "games" / "quiz" / "quiz.bin"));
    EXPECT_TRUE(game_holds_screen(pathless, 400, std::nullopt));
}

TEST(ScreenHolder, LookAtTheForeground) {
    EXPECT_EQ(look_at_foreground(*platform::null_foreground_probe()), std::nullopt);

    TempDir dir;
    std::ofstream(dir.path / "fg") << ::getpid();
    auto view = look_at_foreground(*platform::file_foreground_probe(dir.path / "fg"));
    ASSERT_TRUE(view);
    ASSERT_GE(view->chain.size(), 2u);
    EXPECT_EQ(view->chain[0], ::getpid());
    EXPECT_EQ(view->chain[1], ::getppid());
    EXPECT_EQ(view->canonical_path, fs::canonical("/proc/self/exe"));
    // This test program holds the screen as its own launch command.
    EXPECT_TRUE(game_holds_screen(*view, std::nullopt, fs::read_symlink("/proc/self/exe")));
}

}  // namespace
}  // namespace velvary::daemon
