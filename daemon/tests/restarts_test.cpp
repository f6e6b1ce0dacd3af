// Restarts with the party and the files the launcher shares with the daemon.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/test_support.hpp"
#include "velvary/core/party_carry.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/daemon/shell/restart_steps.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::LobbyChoice;
using testing::TempDir;

// Replaces the whole file with exactly these bytes. The stream closes on return, so a read right
// after the call sees the full text.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Anything other than an object with a string `version` reads as no version, the same result as a
// missing file.
TEST(UpdateReadyFile, ReadsOnlyAStringVersion) {
    TempDir dir;
    const fs::path file = dir.path / "update-ready.json";
    // The JSON text is 17 bytes long, so the padding brings the file to exactly 4096 bytes, which
    // is still read. The case with one more space is 4097 bytes and yields nothing, although its
    // JSON is just as valid.
    const std::string pad_to_limit = R"({"version":"2.0"})" + std::string(4096 - 17, ' ');
    struct Case {
        std::optional<std::string> text;  // none: no file
        std::optional<std::string> version;
    };
    // An empty string counts as a version and is not the same as none. An object with its closing
    // brace missing gives nothing, even though the version itself is complete.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {R"({"version":"1.4.2"})", "1.4.2"},
        {R"({"notes":"x","version":"3","size":12})", "3"},
        {R"({"version":""})", ""},
        {pad_to_limit, "2.0"},
        {pad_to_limit + " ", std::nullopt},
        {R"({"version":3})", std::nullopt},
        {R"({"version":null})", std::nullopt},
        {R"({"build":"3"})", std::nullopt},
        {R"(["version","3"])", std::nullopt},
        {R"("3")", std::nullopt},
        {R"({"version":"3")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote, so that a case without text really runs without a
        // file.
        fs::remove(file);
        if (c.text) write(file, *c.text);
        EXPECT_EQ(read_update_ready_version(file), c.version) << (c.text ? c.text->substr(0, 40) : "no file");
    }
    // A directory in its place cannot be read.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(read_update_ready_version(file), std::nullopt);
}

// The time is passed in, so the test steps through 25 seconds without waiting.
TEST(UpdateReadiness, RereadsEveryFiveSecondsAndReportsChanges) {
    TempDir dir;
    // Declared as an optional because the function also accepts a host without hand-off paths, as
    // checked first below.
    const std::optional<HandOffPaths> paths = HandOffPaths{dir.path / "update-ready.json", dir.path / "resume.json", dir.path / "splash"};
    const auto t0 = RestartClock::time_point{} + 1000s;
    UpdateReadiness r;

    EXPECT_FALSE(watch_update_readiness(r, std::nullopt, t0));
    EXPECT_EQ(r.read_at, std::nullopt) << "no hand-off, no reading";

    struct Step {
        std::chrono::milliseconds at;
        std::optional<std::string> file;  // written before the step; none: removed
        bool changed;
        std::optional<std::string> ready;
    };
    // The interval runs from the last read. The read at 0 ms finds no file, so a version written
    // at 100 ms stays unseen at 4999 ms and is reported at 5000 ms. Unreadable text counts as no
    // version, so at 25000 ms it changes nothing, because the version was already gone.
    const std::vector<Step> steps = {
        {0ms, std::nullopt, false, std::nullopt},
        {100ms, R"({"version":"2"})", false, std::nullopt},  // not read again yet
        {4999ms, R"({"version":"2"})", false, std::nullopt},
        {5000ms, R"({"version":"2"})", true, "2"},
        {10000ms, R"({"version":"2"})", false, "2"},
        {15000ms, R"({"version":"3"})", true, "3"},
        {20000ms, std::nullopt, true, std::nullopt},  // a version that goes away is a change
        {25000ms, "not json", false, std::nullopt},
    };
    for (const auto& s : steps) {
        fs::remove(paths->update_ready_file);
        if (s.file) write(paths->update_ready_file, *s.file);
        // The return value tells whether the version differs from the one before, not whether the
        // file was read: at 10000 ms the result is false with `2` still ready.
        EXPECT_EQ(watch_update_readiness(r, paths, t0 + s.at), s.changed) << s.at.count();
        EXPECT_EQ(r.update_ready, s.ready) << s.at.count();
    }
}

// With no live session the answer is yes whatever is in front. Otherwise the foreground program
// has to be the same file as the lobby command.
TEST(BetweenGames, NoLiveSessionOrTheLobbyInFront) {
    TempDir dir;
    const fs::path lobby = dir.path / "lobby";
    const fs::path other = dir.path / "other";
    write(lobby, "x");
    write(other, "x");
    // The link and the `.` in the command below give one file several spellings. Comparing path
    // text would miss the match, so the files behind the paths have to be compared.
    fs::create_symlink(lobby, dir.path / "lobby-link");
    const protocol::LaunchSpec lobby_spec{(dir.path / "." / "lobby").string(), {}, {}, {}};
    struct Case {
        const char* name;
        bool no_live;
        std::optional<protocol::LaunchSpec> spec;
        std::optional<fs::path> front;
        bool between;
    };
    // A missing window, an empty path and a path that no longer exists count as some other
    // program, not as the lobby. A lobby command that resolves to no file matches nothing either.
    const std::vector<Case> cases = {
        {"no live session", true, std::nullopt, std::nullopt, true},
        {"lobby in front through a link", false, lobby_spec, dir.path / "lobby-link", true},
        {"lobby in front", false, lobby_spec, lobby, true},
        {"another program in front", false, lobby_spec, other, false},
        {"no foreground window", false, lobby_spec, std::nullopt, false},
        {"foreground without a path", false, lobby_spec, fs::path(), false},
        {"foreground path gone", false, lobby_spec, dir.path / "gone", false},
        {"no lobby", false, std::nullopt, lobby, false},
        {"lobby command not a path", false, protocol::LaunchSpec{"no-such-lobby", {}, {}, {}}, lobby, false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_between_games(c.no_live, c.spec, c.front), c.between) << c.name;
}

// `unattended_update_due` keeps the start of the idle stretch in `idle_since`, which the caller
// owns and passes in again on each call.
TEST(UnattendedUpdate, ComesAfterSixtySecondsOfContinuousIdleness) {
    const auto t0 = RestartClock::time_point{} + 500s;
    // `shutdown` is left at its default; the `stopping` variant below sets it.
    const UnattendedFacts idle{.update_ready = true, .all_players_asleep = true, .between_games = true};
    struct Step {
        std::chrono::milliseconds at;
        UnattendedFacts facts;
        bool due;
        bool idle_set;
    };
    // Each variant changes a single fact of `idle`, so a step that breaks the stretch shows that
    // this fact alone is enough.
    UnattendedFacts awake = idle;
    awake.all_players_asleep = false;
    UnattendedFacts no_update = idle;
    no_update.update_ready = false;
    UnattendedFacts playing = idle;
    playing.between_games = false;
    UnattendedFacts stopping = idle;
    stopping.shutdown = true;
    // The first stretch starts at 0 ms and is due at 60000 ms, not at 59999 ms. The break at 60200
    // ms drops the start, the next idle step sets it to 60400 ms, and the update is due again at
    // 120400 ms. Becoming due does not clear the start by itself. The last three steps must leave
    // it unset.
    const std::vector<Step> steps = {
        {0ms, idle, false, true},
        {59999ms, idle, false, true},
        {60000ms, idle, true, true},
        {60200ms, awake, false, false},  // any break starts over
        {60400ms, idle, false, true},
        {120399ms, idle, false, true},
        {120400ms, idle, true, true},
        {120600ms, no_update, false, false},
        {120800ms, playing, false, false},
        {121000ms, stopping, false, false},
    };
    // Lives outside the loop because the steps build on one another; their order matters.
    std::optional<RestartClock::time_point> idle_since;
    for (const auto& s : steps) {
        EXPECT_EQ(unattended_update_due(idle_since, s.facts, t0 + s.at), s.due) << s.at.count();
        EXPECT_EQ(idle_since.has_value(), s.idle_set) << s.at.count();
    }

    // A refused attempt waits another full minute.
    idle_since.reset();
    ASSERT_FALSE(unattended_update_due(idle_since, idle, t0));
    ASSERT_TRUE(unattended_update_due(idle_since, idle, t0 + 60s));
    // The refusal clears the start, so the next idle call at 61 s begins a new stretch. At 120 s
    // it has lasted 59 s and is not due; at 121 s it has lasted 60 s and is.
    unattended_update_refused(idle_since, "finish the current game before updating");
    EXPECT_EQ(idle_since, std::nullopt);
    EXPECT_FALSE(unattended_update_due(idle_since, idle, t0 + 61s));
    EXPECT_FALSE(unattended_update_due(idle_since, idle, t0 + 120s));
    EXPECT_TRUE(unattended_update_due(idle_since, idle, t0 + 121s));
}

// The ids start at 7 and the second entry names a game, so a carry that renumbered the lines or
// dropped the game would not compare equal.
std::vector<protocol::ActivityEntry> room_log() {
    return {{7, 1700000000, protocol::ActivityKind::joined, "Ada joined", std::nullopt},
            {8, 1700000050, protocol::ActivityKind::left, "Ada left", std::string("g1")}};
}

// History and queue are given their own values, so that a carry which loses them can be told from
// one that keeps them.
core::PartyModel party() {
    auto model = core::default_party();
    model.history = {"g1", "g2"};
    model.queued = 3;
    return model;
}

// `ASSERT_TRUE` cannot be used in a function that returns a value. A failed parse is therefore
// recorded with `EXPECT_TRUE`, and an empty `Resume` is returned so that the caller's comparisons
// can go on.
protocol::Resume read_resume(const fs::path& file) {
    auto resume = protocol::read_resume_text(testing::read_file(file));
    EXPECT_TRUE(resume);
    return resume ? *resume : protocol::Resume{};
}

// The saved file is checked twice: parsed, for its content, and as raw text, for its exact form.
TEST(SavePartyForRestart, WritesACompactOwnerOnlyResumeFile) {
    TempDir dir;
    const std::optional<HandOffPaths> paths = HandOffPaths{dir.path / "update-ready.json", dir.path / "resume.json", dir.path / "splash"};
    const auto model = party();
    const auto log = room_log();
    // Runs once without a lobby and once with one, since the resume file carries the lobby as an
    // optional value.
    for (const std::optional<std::string>& lobby : {std::optional<std::string>{}, std::optional<std::string>{"hallvora"}}) {
        // Makes the second pass create the file anew, so its permissions are not inherited from
        // the first.
        fs::remove(paths->resume_file);
        bool shutdown = false;
        ASSERT_TRUE(save_party_for_restart(paths, model, log, lobby, shutdown));
        // A successful save also raises the caller's shutdown flag; the failing cases in the next
        // test must leave it down.
        EXPECT_TRUE(shutdown);

        const std::string text = testing::read_file(paths->resume_file);
        protocol::Resume expected;
        expected.party = core::build_party_carry(model);
        // The log is set separately because it is passed to the save apart from the model.
        expected.party.activity = log;
        expected.lobby = lobby;
        EXPECT_EQ(read_resume(paths->resume_file), expected);
        EXPECT_EQ(text, protocol::write_resume_text(expected)) << "compact form";
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // An absent value is written out as `null` rather than left out of the object.
        EXPECT_NE(text.find(R"("web":null)"), std::string::npos);

        struct stat st {};
        ASSERT_EQ(::stat(paths->resume_file.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type that `st_mode` also holds.
        // Owner read and write must be the sole bits set.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Only the resume file is left in the directory.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
        // The other two hand-off paths are just names here and are not created, so one entry is
        // expected. A temporary file left behind by the save would make it two.
        EXPECT_EQ(entries, 1u);
    }
}

// Both failures must leave `shutdown` false, because the daemon would otherwise stop without a
// saved party to come back to.
TEST(SavePartyForRestart, RefusesWithoutHandOffAndReportsWriteErrors) {
    TempDir dir;
    const auto model = party();
    bool shutdown = false;
    auto saved = save_party_for_restart(std::nullopt, model, {}, std::nullopt, shutdown);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "this host cannot restart itself");
    EXPECT_FALSE(shutdown);

    // The parent directory of the resume file does not exist, which makes the write fail.
    const std::optional<HandOffPaths> paths = HandOffPaths{dir.path / "u.json", dir.path / "missing" / "resume.json", dir.path / "splash"};
    saved = save_party_for_restart(paths, model, {}, std::nullopt, shutdown);
    ASSERT_FALSE(saved);
    const std::string prefix = "could not save the party: ";
    EXPECT_EQ(saved.error().substr(0, prefix.size()), prefix);
    // The reason after the prefix depends on the system, so the test asks just that there is one.
    EXPECT_GT(saved.error().size(), prefix.size());
    EXPECT_FALSE(shutdown);
}

// The order of the checks decides which message the player sees when several conditions fail at
// once.
TEST(RestartIntoUpdate, ChecksInOrderThenSaves) {
    TempDir dir;
    const std::optional<HandOffPaths> paths = HandOffPaths{dir.path / "update-ready.json", dir.path / "resume.json", dir.path / "splash"};
    const std::optional<HandOffPaths> unwritable = HandOffPaths{dir.path / "u.json", dir.path / "no" / "resume.json", dir.path / "splash"};
    struct Case {
        std::optional<HandOffPaths> paths;
        std::optional<std::string> ready;
        bool between;
        std::optional<std::string> error;  // none: success
    };
    // Each row meets one more condition than the row above it. The first fails on hand-off,
    // version and running game together, yet must report the hand-off; the second fails on two and
    // must report the version.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, "this host cannot update itself"},
        {paths, std::nullopt, false, "no update is ready"},
        {paths, "2", false, "finish the current game before updating"},
        {unwritable, "2", true, "could not save the party: "},
        {paths, "2", true, std::nullopt},
    };
    const auto model = party();
    const auto log = room_log();
    for (const auto& c : cases) {
        // Uses the writable set, not `c.paths`, which has no value in the first case.
        fs::remove(paths->resume_file);
        bool shutdown = false;
        auto result = restart_into_update(c.paths, c.ready, c.between, model, log, shutdown);
        if (c.error) {
            ASSERT_FALSE(result) << *c.error;
            // Compares just the length of the expected text, since a save error goes on with a
            // reason from the system.
            EXPECT_EQ(result.error().substr(0, c.error->size()), *c.error);
            EXPECT_FALSE(shutdown) << *c.error;
            EXPECT_FALSE(fs::exists(paths->resume_file)) << *c.error;
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_TRUE(shutdown);
            auto resume = read_resume(paths->resume_file);
            // An update restart names no lobby in the resume file, unlike a lobby switch, which
            // records the new one.
            EXPECT_EQ(resume.lobby, std::nullopt);
            EXPECT_EQ(resume.party.activity, log);
            EXPECT_EQ(resume.party.history, model.history);
        }
    }
}

// The result is the list to show next, or none when the list already shown is right. An empty list
// is a real change: it takes away what was shown.
TEST(LobbyList, MarksTheCurrentLobbyAndHidesASingleChoice) {
    const std::vector<LobbyChoice> two = {{"hallvora", "Hallvora", false}, {"other", "Other", false}};
    struct Case {
        const char* name;
        std::vector<LobbyChoice> loaded;
        std::optional<std::string> lobby_game;
        std::vector<LobbyChoice> shown;
        std::optional<std::vector<LobbyChoice>> changed;
    };
    // The current flag is worked out from the running lobby and the loaded flags do not count:
    // with `other` running, two loaded true flags become false and true, which matches the shown
    // list, so nothing is reported. A single choice is treated as an empty list, so it is a change
    // after `two` was shown but not after nothing was.
    const std::vector<Case> cases = {
        {"first list", two, "hallvora", {}, std::vector<LobbyChoice>{{"hallvora", "Hallvora", true}, {"other", "Other", false}}},
        {"same list", two, "hallvora", {{"hallvora", "Hallvora", true}, {"other", "Other", false}}, std::nullopt},
        {"stale current flag", {{"hallvora", "Hallvora", true}, {"other", "Other", true}}, "other",
         {{"hallvora", "Hallvora", false}, {"other", "Other", true}}, std::nullopt},
        {"title changed", two, "hallvora", {{"hallvora", "Old", true}, {"other", "Other", false}},
         std::vector<LobbyChoice>{{"hallvora", "Hallvora", true}, {"other", "Other", false}}},
        {"no lobby running", two, std::nullopt, {}, two},
        {"single choice", {{"hallvora", "Hallvora", false}}, "hallvora", {}, std::nullopt},
        {"single choice replaces a list", {{"hallvora", "Hallvora", false}}, "hallvora", two, std::vector<LobbyChoice>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(refresh_lobby_list(c.loaded, c.lobby_game, c.shown), c.changed) << c.name;
}

// Saving the choice and saving the party are two steps, and the first can succeed without the
// second.
TEST(SwitchLobby, ChecksInOrderSavesTheChoiceAndRestarts) {
    TempDir dir;
    const std::optional<HandOffPaths> paths = HandOffPaths{dir.path / "update-ready.json", dir.path / "resume.json", dir.path / "splash"};
    const std::vector<LobbyChoice> lobbies = {{"hallvora", "Hallvora", true}, {"other", "Other Lobby", false}};
    // `unused` marks cases that must be decided before the save callback is reached. The other
    // values choose what the callback returns.
    enum class Save { ok, not_installable, fails, unused };
    struct Case {
        const char* name;
        bool config;
        std::string lobby;
        bool no_live;
        Save save;
        std::optional<HandOffPaths> paths;
        std::optional<std::string> error;  // none: success
        bool restarts;
    };
    // The current lobby is accepted although a game is running, so that check comes before the one
    // for live sessions, and nothing is saved or restarted. Without hand-off paths the choice is
    // still saved, but the result is an error whose text tells the player when the lobby will
    // open.
    const std::vector<Case> cases = {
        {"no configuration", false, "other", true, Save::unused, paths, "this host cannot switch lobbies", false},
        {"unknown lobby", true, "nope", true, Save::unused, paths, "that lobby is not installed", false},
        {"already current", true, "hallvora", false, Save::unused, paths, std::nullopt, false},
        {"game running", true, "other", false, Save::unused, paths, "finish the current game before switching lobbies", false},
        {"save fails", true, "other", true, Save::fails, paths, "could not save the lobby: disk full", false},
        {"not installable", true, "other", true, Save::not_installable, paths, "that lobby is not installed", false},
        {"no hand-off", true, "other", true, Save::ok, std::nullopt, "Other Lobby opens the next time you start Velvary", false},
        {"restart", true, "other", true, Save::ok, paths, std::nullopt, true},
    };
    const auto model = party();
    const auto log = room_log();
    for (const auto& c : cases) {
        fs::remove(paths->resume_file);
        std::vector<std::string> saved_choices;
        // Records each id it is asked to save, so the test can tell a refusal before the save from
        // one after it. An unexpected call in an `unused` case returns the disk error and is also
        // caught by the count below.
        SaveSelectedLobby save = [&](const std::string& id) -> std::expected<LobbySave, std::string> {
            saved_choices.push_back(id);
            switch (c.save) {
                case Save::ok: return LobbySave::saved;
                case Save::not_installable: return LobbySave::not_installable;
                default: return std::unexpected(std::string("disk full"));
            }
        };
        bool shutdown = false;
        LobbySwitchFacts facts{c.config, lobbies, c.no_live};
        auto result = switch_lobby(facts, c.lobby, save, c.paths, model, log, shutdown);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
        }
        // One call is expected even where the save fails or the restart is not possible; a second
        // attempt would fail the test.
        EXPECT_EQ(saved_choices.size(), c.save == Save::unused ? 0u : 1u) << c.name;
        EXPECT_EQ(shutdown, c.restarts) << c.name;
        // The resume file and the shutdown flag must go together: a file without a shutdown, or
        // the reverse, would leave the restart half done.
        EXPECT_EQ(fs::exists(paths->resume_file), c.restarts) << c.name;
        if (c.restarts) {
            auto resume = read_resume(paths->resume_file);
            // The resume file names the lobby switched to, not the one that was running.
            EXPECT_EQ(resume.lobby, "other");
            EXPECT_EQ(resume.party.activity, log);
        }
    }
}

TEST(OnboardingFile, ReadsTheErrorOfAnUnfinishedOnboarding) {
    TempDir dir;
    const fs::path file = dir.path / "onboarding.json";
    // This is 301 characters in 303 bytes, as each of the two last characters takes two bytes. The
    // expected text keeps 300 characters, which is 301 bytes, so the limit counts characters.
    // Cutting at 300 bytes would split the first two-byte character in half.
    const std::string long_error = std::string(299, 'e') + "\xc3\xa9\xc3\xa9";
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> error;
    };
    // `complete` has to be a real `false`: a missing value or 0 does not count as unfinished. The
    // game and the error must both be strings. Valid JSON followed by 8192 spaces is refused for
    // its size alone.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {R"({"complete":false,"game":"g1","error":"download failed"})", "download failed"},
        {R"({"complete":false,"game":"g1","error":")" + long_error + R"("})", std::string(299, 'e') + "\xc3\xa9"},
        {R"({"complete":true,"game":"g1","error":"x"})", std::nullopt},
        {R"({"game":"g1","error":"x"})", std::nullopt},
        {R"({"complete":0,"game":"g1","error":"x"})", std::nullopt},
        {R"({"complete":false,"error":"x"})", std::nullopt},
        {R"({"complete":false,"game":1,"error":"x"})", std::nullopt},
        {R"({"complete":false,"game":"g1"})", std::nullopt},
        {R"({"complete":false,"game":"g1","error":null})", std::nullopt},
        {R"({"complete":false,"game":"g1","error":"x"})" + std::string(8192, ' '), std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.text) write(file, *c.text);
        EXPECT_EQ(read_onboarding_error(file), c.error) << (c.text ? c.text->substr(0, 60) : "no file");
    }
}

// The file keeps its error after the party dismisses it, so the notice has to remember the
// dismissed text or the next poll would show it again.
TEST(OnboardingFile, PollShowsClearsAndRemembersADismissedError) {
    TempDir dir;
    const fs::path file = dir.path / "onboarding.json";
    // The text goes into the JSON without escaping, so it must hold no quotes or backslashes.
    auto with_error = [](const std::string& e) {
        return R"({"complete":false,"game":"g1","error":")" + e + R"("})";
    };
    struct Step {
        const char* name;
        std::optional<std::string> file;
        bool dismiss_first;  // the party picked a game: the shown error moves to dismissed
        bool changed;
        std::optional<std::string> shown;
        std::optional<std::string> dismissed;
    };
    // A change means that the shown error changed. Error `b` appears while `a` stays remembered,
    // and when `a` returns, `b` disappears and nothing takes its place. Once the file holds no
    // error the memory is dropped, without a change as nothing was shown, and so the same `a` is
    // shown again in the step after.
    const std::vector<Step> steps = {
        {"nothing", std::nullopt, false, false, std::nullopt, std::nullopt},
        {"error appears", with_error("a"), false, true, "a", std::nullopt},
        {"same error", with_error("a"), false, false, "a", std::nullopt},
        {"party dismisses it", with_error("a"), true, false, std::nullopt, "a"},
        {"other error", with_error("b"), false, true, "b", "a"},
        {"dismissed error again", with_error("a"), false, true, std::nullopt, "a"},
        {"dismissed error stays away", with_error("a"), false, false, std::nullopt, "a"},
        {"file cleared", std::nullopt, false, false, std::nullopt, std::nullopt},
        {"error comes back", with_error("a"), false, true, "a", std::nullopt},
        {"file cleared while shown", R"({"complete":true})", false, true, std::nullopt, std::nullopt},
    };
    // One notice runs through the whole table, so each step starts from the state the previous one
    // left.
    OnboardingNotice notice;
    for (const auto& s : steps) {
        fs::remove(file);
        if (s.file) write(file, *s.file);
        if (s.dismiss_first) {
            // The copy has to come before the reset, or the dismissed text would be lost. The poll
            // that follows still finds `a` in the file and must report no change.
            notice.dismissed_onboarding_error = notice.onboarding_error;
            notice.onboarding_error.reset();
        }
        EXPECT_EQ(poll_onboarding_file(notice, file), s.changed) << s.name;
        EXPECT_EQ(notice.onboarding_error, s.shown) << s.name;
        EXPECT_EQ(notice.dismissed_onboarding_error, s.dismissed) << s.name;
    }
}

}  // namespace
}  // namespace velvary::daemon
