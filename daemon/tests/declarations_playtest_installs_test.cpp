// Announced test builds carried out on a real state: which announcements
// reach the installer, what its progress and its end do to the party, and
// the start of the background install task.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>

#include "support/test_support.hpp"
#include "velvary/catalog/load.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/shell/catalog_installs.hpp"
#include "velvary/daemon/shell/host_declarations.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/daemon/shell/playtest_installs.hpp"
#include "velvary/platform/own_platform.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A run whose catalogue is `dir` alone.
DaemonConfig catalogue_in(const fs::path& dir) {
    // Only the catalogue directory is set and the other settings keep their defaults. A test that
    // needs an install directory sets it on the returned value.
    DaemonConfig config;
    config.catalog_dir = dir;
    return config;
}

// The installer's side, held by the test: each install waits until the test
// reports progress or ends it.
struct FakeInstaller final : PlaytestInstaller {
    // One recorded install request with its two callbacks. Nothing calls them until the test does,
    // so a test can leave an install running for as long as it likes.
    struct Call {
        catalog::CatalogEntry entry;
        std::string game;
        std::string sha256;
        PlaytestProgress progress;
        PlaytestDone done;
    };
    // In order of arrival, so calls[1] is the second install started. A reference to the vector
    // stays good as it grows, but one to an element does not survive a further install.
    std::vector<Call> calls;

    // Returns without calling progress or done, so to the daemon the install is still running when
    // this comes back.
    void install(catalog::CatalogEntry entry, std::string game, std::string sha256, PlaytestProgress progress,
                 PlaytestDone done) override {
        calls.push_back({std::move(entry), std::move(game), std::move(sha256), std::move(progress), std::move(done)});
    }
};

// What a real install would give back for the call: the shelf entry from
// the catalogue entry it was handed and a launch spec of the build.
InstalledPlaytest installed_from(const FakeInstaller::Call& call, const std::string& command) {
    // The texts are taken from the entry in the call, not from the announcement. A tagline changed
    // before the installer was reached therefore shows up on the shelf, and the tests can check it
    // there.
    InstalledPlaytest out;
    out.shelf_entry.id = call.entry.id;
    out.shelf_entry.title = call.entry.title;
    out.shelf_entry.tagline = call.entry.tagline;
    out.shelf_entry.min_players = call.entry.players.min;
    out.shelf_entry.max_players = call.entry.players.max;
    out.launch = protocol::LaunchSpec{command, {}, std::nullopt, {}};
    return out;
}

// A playtest entry with a download for this host, or (own = false) only for another platform.
std::string entry_json(const std::string& id, const std::string& sha256, bool own = true) {
    // The foreign key must differ from the host's on every platform: a host whose key is "mac"
    // gets "linux", and any other host gets "mac".
    const std::string platform_key{own ? platform::own_platform_key : platform::own_platform_key == "mac" ? "linux" : "mac"};
    // The hash goes in exactly as given, so callers can pass upper case or short made-up values
    // such as "aa".
    std::string downloads = R"(")" + platform_key + R"(":{"url":"https://builds.example/)" + id + R"(.zip","sha256":")" +
                            sha256 + R"("})";
    // The tagline "store text" is a marker: an announced build is expected to reach the installer
    // with another tagline in its place.
    return R"({"id":")" + id + R"(","title":"Test )" + id +
           R"(","tagline":"store text","players":{"min":1,"max":4},"price":"free","integration":{"level":"integrated"},"downloads":{)" +
           downloads + "}}";
}

// Only valid JSON is asked for here, not a valid catalogue entry, so {"id":"broken"} passes and is
// left for the code under test to turn down. The versions map goes from platform key to version
// text and may be empty.
protocol::Playtest playtest(const std::string& entry, std::map<std::string, std::string> versions = {}) {
    auto value = json::parse(entry);
    EXPECT_TRUE(value.has_value()) << entry;
    return protocol::Playtest{value ? std::move(*value) : json::Value{}, std::move(versions)};
}

// A daemon state driven by hand on one thread: time moves only when a test changes now, and queued
// work runs only inside run(). The io context is declared before the holder so that it is
// destroyed after it, since the state is built on its executor.
struct Evening {
    boost::asio::io_context io;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::shared_ptr<StateHolder> holder;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    // The catalogue is empty, so no art is filled behind the test's back.
    testing::TempDir catalog_dir;

    // The clock and the fake installer are put in place before the install tasks start, so no test
    // works with the real clock. The std::nullopt is the prewarm handle, and without one no
    // background install task is started.
    explicit Evening(Shelf shelf = {}) {
        holder = std::make_shared<StateHolder>(io.get_executor(), std::move(shelf), "127.0.0.1:1", std::nullopt,
                                               catalogue_in(catalog_dir.path));
        // The state reads the fixture's now through this pointer, so a test's now += 30s takes
        // effect at the next question. It also means an Evening must stay where it was built and
        // not be copied or moved.
        state().now = [this] { return now; };
        state().services.playtest_installer = installer;
        start_install_tasks(holder);
    }
    // The calls' callbacks hold the state, which holds the installer.
    ~Evening() { installer->calls.clear(); }
    DaemonState& state() { return holder->state; }

    // Hands the announcement over directly, with no connection in between, and then runs whatever
    // it queued. When this returns, accepted builds are already in installer->calls.
    void announce(std::vector<protocol::Playtest> list) {
        carry_out_playtests(state().services, state().party, state().now, host::Playtests{protocol::client::Playtests{std::move(list)}});
        run();
    }
    // An io_context that has run out of work counts as stopped, and poll() on it would return
    // without running anything. Hence the restart() each time. poll() runs what is ready and never
    // waits.
    void run() {
        io.restart();
        io.poll();
    }
    // The pointer leads into the library itself, so use it before the next change to the shelf. An
    // unknown id gives nullptr.
    const protocol::GameMeta* shelf_entry(const std::string& id) {
        for (const auto& game : state().party.library)
            if (game.id == id) return &game;
        return nullptr;
    }
};

// The same id gives an equal value each time, so a test can compare a shelf entry with a fresh
// released("race") to show that nothing in it changed.
protocol::GameMeta released(const std::string& id) {
    protocol::GameMeta game;
    game.id = id;
    game.title = "Released " + id;
    game.tagline = "the store version";
    game.launch = protocol::LaunchSpec{"/games/" + id + "/released", {}, std::nullopt, {}};
    return game;
}

// Seven announcements, two installs: the first quiz and race. The second quiz is a repeat, broken
// is not a full entry, lobby and couch are turned down by id, and other-only has no download for
// this host.
TEST(PlaytestInstalls, WhichAnnouncementsReachTheInstaller) {
    Evening evening;
    // Makes couch the lobby's game, so its announcement has to be refused although the entry
    // itself is sound. The id lobby is refused as well, even with the lobby game named otherwise.
    evening.state().party.lobby_game = "couch";
    evening.announce({
        playtest(entry_json("quiz", "ABCDEF")),
        // The same build again, in the same message and with its hash in lower case.
        playtest(entry_json("quiz", "abcdef")),
        playtest(R"({"id":"broken"})"),
        playtest(entry_json("lobby", "11")),
        playtest(entry_json("couch", "22")),
        playtest(entry_json("other-only", "33", false)),
        // A bad entry does not stop the others.
        playtest(entry_json("race", "44"), {{std::string(platform::own_platform_key), "2.1.0"}}),
    });
    auto& calls = evening.installer->calls;
    // An assertion that ends the test, because the lines below index into calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].game, "quiz");
    // Announced as "ABCDEF" and handed on in lower case. Without that step the second quiz would
    // look like another build and start a second install.
    EXPECT_EQ(calls[0].sha256, "abcdef");
    EXPECT_EQ(calls[0].entry.id, "quiz");
    // With no version announced for this host the tagline leaves the number out. For race, whose
    // versions map holds this host's key, it reads "Test build 2.1.0".
    EXPECT_EQ(calls[0].entry.tagline, "Test build, newer than the store version");
    EXPECT_EQ(calls[1].game, "race");
    EXPECT_EQ(calls[1].entry.tagline, "Test build 2.1.0, newer than the store version");
    // A record is the hash plus the time of failure. No time means the build is installing or
    // installed, and either way the same hash is not started again.
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{"abcdef", std::nullopt}));
    // Refused announcements leave no record behind, so only quiz and race are there.
    EXPECT_EQ(evening.state().services.playtests.size(), 2u);

    // Announced again while it installs, and again once installed: nothing new.
    evening.announce({playtest(entry_json("quiz", "abcdef"))});
    EXPECT_EQ(calls.size(), 2u);
    calls[0].done(installed_from(calls[0], "/installs/quiz/quiz.exe"));
    evening.run();
    evening.announce({playtest(entry_json("quiz", "abcdef"))});
    EXPECT_EQ(calls.size(), 2u);
}

// The wait is measured from the failure: announcements 30 and 59 seconds later are ignored, and
// the one at exactly 60 seconds starts a new install.
TEST(PlaytestInstalls, AFailedBuildIsTriedAgainAfterAMinute) {
    Evening evening;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    auto& calls = evening.installer->calls;
    ASSERT_EQ(calls.size(), 1u);
    calls[0].done(std::unexpected(std::string("checksum mismatch")));
    evening.run();
    // The clock has not moved since the failure, so the recorded time equals now exactly.
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{"aa", evening.now}));
    EXPECT_EQ(evening.shelf_entry("quiz"), nullptr);
    EXPECT_TRUE(evening.state().party.library.empty());

    evening.now += 30s;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    EXPECT_EQ(calls.size(), 1u);
    // 30 s + 29 s = 59 s, one second short of the wait.
    evening.now += 29s;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    EXPECT_EQ(calls.size(), 1u);
    // Now exactly 60 s, which shows that the limit itself already counts as waited long enough.
    evening.now += 1s;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    ASSERT_EQ(calls.size(), 2u);
    // Starting again clears the time of failure, so the build counts as installing once more and a
    // further announcement would not start a third.
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{"aa", std::nullopt}));
}

// The wait after a failure belongs to the hash, not to the game: "bb" starts with the clock
// unmoved since "aa" failed.
TEST(PlaytestInstalls, AnotherBuildStartsAtOnceEvenAfterAFailure) {
    Evening evening;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    auto& calls = evening.installer->calls;
    calls[0].done(std::unexpected(std::string("disk full")));
    evening.run();
    evening.announce({playtest(entry_json("quiz", "bb"))});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].sha256, "bb");
}

TEST(PlaytestInstalls, AFinishedBuildReplacesTheReleasedGame) {
    Evening evening({released("quiz"), released("race")});
    evening.announce({playtest(entry_json("quiz", "aa"), {{std::string(platform::own_platform_key), "0.9"}})});
    auto& calls = evening.installer->calls;
    ASSERT_EQ(calls.size(), 1u);
    calls[0].done(installed_from(calls[0], "/installs/.playtests/quiz/quiz.exe"));
    evening.run();

    // A reference to the live library, so the checks after the second round see the new contents
    // without fetching it again.
    const auto& library = evening.state().party.library;
    ASSERT_EQ(library.size(), 2u);
    // Replaced in place, not appended.
    EXPECT_EQ(library[0].id, "quiz");
    EXPECT_EQ(library[0].title, "Test quiz");
    EXPECT_EQ(library[0].tagline, "Test build 0.9, newer than the store version");
    ASSERT_TRUE(library[0].launch);
    EXPECT_EQ(library[0].launch->command, "/installs/.playtests/quiz/quiz.exe");
    EXPECT_EQ(library[1], released("race"));
    // The launch specs are kept apart from the shelf and have to change with it. Otherwise the
    // shelf would show the test build while the released command was still the one to start.
    EXPECT_EQ(evening.state().processes.launch_specs.at("quiz").command, "/installs/.playtests/quiz/quiz.exe");
    EXPECT_EQ(evening.state().processes.launch_specs.at("race").command, "/games/race/released");
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{"aa", std::nullopt}));

    // A newer build of the test build replaces it again; a new game is appended.
    evening.announce({playtest(entry_json("quiz", "bb")), playtest(entry_json("kart", "cc"))});
    // One earlier call and two new ones: calls[1] is quiz with "bb" and calls[2] is kart with
    // "cc".
    ASSERT_EQ(calls.size(), 3u);
    calls[1].done(installed_from(calls[1], "/installs/.playtests/quiz-bb/quiz.exe"));
    calls[2].done(installed_from(calls[2], "/installs/.playtests/kart/kart.exe"));
    evening.run();
    // Two entries plus kart make three. A quiz that was appended instead of replaced would make
    // four.
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(library[0].launch->command, "/installs/.playtests/quiz-bb/quiz.exe");
    EXPECT_EQ(library[2].id, "kart");
    EXPECT_EQ(evening.state().processes.launch_specs.at("quiz").command, "/installs/.playtests/quiz-bb/quiz.exe");
    EXPECT_EQ(evening.state().processes.launch_specs.at("kart").command, "/installs/.playtests/kart/kart.exe");
}

// Build "bb" is announced while "aa" still installs, so the record already names "bb" when "aa"
// ends. That late end must be dropped whether it is a success or a failure.
TEST(PlaytestInstalls, AnOvertakenInstallChangesNothing) {
    for (bool succeeds : {true, false}) {
        Evening evening({released("quiz")});
        evening.announce({playtest(entry_json("quiz", "aa"))});
        evening.announce({playtest(entry_json("quiz", "bb"))});
        auto& calls = evening.installer->calls;
        ASSERT_EQ(calls.size(), 2u);
        if (succeeds) calls[0].done(installed_from(calls[0], "/installs/old/quiz.exe"));
        else calls[0].done(std::unexpected(std::string("network down")));
        evening.run();
        // Had the failure of "aa" been written here, "bb" would carry a time of failure while it
        // is still installing.
        EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{"bb", std::nullopt})) << succeeds;
        EXPECT_EQ(evening.state().party.library, (Shelf{released("quiz")})) << succeeds;
        // Had the late success been taken, this would be "/installs/old/quiz.exe".
        EXPECT_EQ(evening.state().processes.launch_specs.at("quiz").command, "/games/quiz/released") << succeeds;

        // The newer one still decides.
        calls[1].done(installed_from(calls[1], "/installs/new/quiz.exe"));
        evening.run();
        EXPECT_EQ(evening.state().processes.launch_specs.at("quiz").command, "/installs/new/quiz.exe") << succeeds;
    }
}

TEST(PlaytestInstalls, ProgressReachesThePartysInstallList) {
    Evening evening;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    // Refers to an element of calls, which is fine here because no second install is announced in
    // this test.
    auto& call = evening.installer->calls.at(0);
    call.progress({"quiz", "Test quiz", protocol::InstallState::downloading, 40, std::nullopt});
    evening.run();
    // The snapshot is a value of its own and does not follow the party, which is why it is built
    // again after the next run.
    auto installs = core::build_party_snapshot(evening.state().party).installs;
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0], (protocol::InstallStatus{"quiz", "Test quiz", protocol::InstallState::downloading, 40,
                                                     std::nullopt}));
    // Reports are applied in the order they were made, before the end.
    call.progress({"quiz", "Test quiz", protocol::InstallState::verifying, std::nullopt, std::nullopt});
    call.progress({"quiz", "Test quiz", protocol::InstallState::installed, 100, std::nullopt});
    call.done(installed_from(call, "/installs/quiz.exe"));
    evening.run();
    installs = core::build_party_snapshot(evening.state().party).installs;
    // Three reports for quiz still make one line in the list, as a later report replaces the
    // earlier one for the same game.
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].state, protocol::InstallState::installed);
    EXPECT_NE(evening.shelf_entry("quiz"), nullptr);
}

TEST(PlaytestInstalls, ReportsAndTheEndGoStraightToTheReducer) {
    Evening evening;
    evening.announce({playtest(entry_json("quiz", "aa"))});
    auto& call = evening.installer->calls.at(0);
    // The check reads the debug log, so the daemon's debug lines have to be switched on before the
    // reports are made. The init further down puts the default back for the tests that follow.
    logging::init("velvary_daemon=debug");
    ::testing::internal::CaptureStdout();
    call.progress({"quiz", "Test quiz", protocol::InstallState::downloading, 40, std::nullopt});
    call.done(installed_from(call, "/installs/quiz.exe"));
    evening.run();
    const std::string log = ::testing::internal::GetCapturedStdout();
    logging::init(std::nullopt);
    // The party has both, and neither went through dispatch's steps, which
    // are for what a peer or a timer asks of the party.
    ASSERT_EQ(core::build_party_snapshot(evening.state().party).installs.size(), 1u);
    EXPECT_NE(evening.shelf_entry("quiz"), nullptr);
    // Also shows that the log was really captured. With an empty log the loop below would find
    // nothing and pass.
    EXPECT_NE(log.find("playtest build joined the shelf game=quiz"), std::string::npos) << log;
    // (The launch that fails here is dispatched as a departure, as any is.)
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Only lines about a dispatch matter; the same words elsewhere in the log are no fault.
        if (line.find("velvary_daemon: dispatch ") == std::string::npos) continue;
        EXPECT_EQ(line.find("InstallProgress"), std::string::npos) << line;
    }
}

// Uses the real worker installer with workers that are already stopped, so the install ends in
// failure within the announcement itself and not after a download.
TEST(PlaytestInstalls, AnInstallWhoseThreadCannotStartFailsAndIsTriedAgain) {
    Evening evening;
    // Stopped workers start no thread any more.
    auto workers = std::make_shared<InstallWorkers>();
    workers->stop();
    testing::TempDir install;
    // Takes the place of the fixture's fake, whose list of calls therefore stays empty in this
    // test.
    evening.state().services.playtest_installer = std::make_shared<WorkerPlaytestInstaller>(workers, install.path);
    // 64 characters, the length of a SHA-256 in hex. The short hashes of the other tests only ever
    // meet the fake, which does not look at them.
    const std::string sha(64, 'a');
    evening.announce({playtest(entry_json("quiz", sha))});
    ASSERT_TRUE(evening.state().services.playtests.contains("quiz"));
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{sha, evening.now}));
    EXPECT_EQ(evening.shelf_entry("quiz"), nullptr);

    // As any failed build: announced again a minute later, it is tried again.
    evening.now += playtest_retry_after;
    evening.announce({playtest(entry_json("quiz", sha))});
    // The second attempt fails too, and the recorded time shows that it took place: it is the new
    // now, playtest_retry_after later than the first. Had nothing been tried, the old time would
    // still stand.
    EXPECT_EQ(evening.state().services.playtests.at("quiz"), (PlaytestRecord{sha, evening.now}));
}

// A game joining the shelf and its installed status are two changes to the party, made one after
// the other while a quiz session runs. Together they must send a single party update.
TEST(BackgroundInstallTask, AParticipatingGameIsToldOnceWhenAnInstallJoinsTheShelf) {
    protocol::GameMeta quiz = released("quiz");
    Evening evening({quiz});
    auto& party = evening.state().party;
    const auto session = *json::Uuid::parse("11111111-1111-4111-8111-111111111111");
    party.players = {protocol::Player{}};
    party.playlist = {protocol::PlaylistEntry{"quiz", "Released quiz"}};
    party.current = 0;
    // The session id is the key that ties this live session to the participation entry below, so
    // both have to use the same value.
    party.active_session = core::LiveSession{"quiz", session, protocol::SessionPhase::running};
    party.participation[session] = false;
    // The new game may be started at once: it is one that starts and stays,
    // so no departure adds news of its own.
    const fs::path install = "/srv/velvary/games";
    protocol::GameMeta race = released("race");
    race.launch = protocol::LaunchSpec{FAKE_GAME_PATH, {"--hang"}, std::nullopt, {}};

    // Every effect carried out is logged as it goes, so the log holds each
    // party update sent, whatever the connection does with it later.
    logging::init("velvary_daemon=debug");
    ::testing::internal::CaptureStdout();
    // Both calls are made directly and the io context is never polled, so the log holds only what
    // they do on the spot.
    join_shelf_from_install(evening.state(), race, install);
    apply_install_status(evening.state(), {"race", "Released race", protocol::InstallState::installed, 100, std::nullopt});
    const std::string log = ::testing::internal::GetCapturedStdout();
    logging::init(std::nullopt);
    ASSERT_NE(evening.shelf_entry("race"), nullptr);
    EXPECT_EQ(evening.state().processes.launch_specs.at("race"), *race.launch);
    int party_updates = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Both texts must stand on the same line, so a line that merely mentions a party update
        // without carrying it out is not counted.
        if (line.find("velvary_daemon: effect ") != std::string::npos && line.find("PartyUpdated(") != std::string::npos) {
            ++party_updates;
        }
    }
    // Zero would mean that the game was never told of the new entry, two that each of the calls
    // told it.
    EXPECT_EQ(party_updates, 1) << log;
}

// Built without the fixture because that would put its fake in place. Here the state keeps the
// installer it starts with, which has to report a failure rather than leave the build installing
// for good.
TEST(PlaytestInstalls, TheNullInstallerRecordsAFailure) {
    boost::asio::io_context io;
    auto holder = std::make_shared<StateHolder>(io.get_executor(), Shelf{}, "127.0.0.1:1", std::nullopt);
    start_install_tasks(holder);
    carry_out_playtests(holder->state.services, holder->state.party, holder->state.now, host::Playtests{protocol::client::Playtests{{playtest(entry_json("quiz", "aa"))}}});
    // The context is fresh and has not been polled before, so no restart() is needed.
    io.poll();
    auto& record = holder->state.services.playtests.at("quiz");
    EXPECT_EQ(record.sha256, "aa");
    // The clock is the state's own in this test, so only the presence of a time can be checked,
    // not its value.
    EXPECT_TRUE(record.failed_at.has_value());
    EXPECT_TRUE(holder->state.party.library.empty());
}

TEST(PlaytestInstalls, MissingArtComesFromTheCatalogue) {
    testing::TempDir dir;
    // Only this file is copied, so the result does not depend on the other entries in the source
    // tree's catalogue.
    fs::copy_file(catalog::source_tree_catalog_dir() / "fizz-rally.json", dir.path / "fizz-rally.json");
    const DaemonConfig config = catalogue_in(dir.path);
    protocol::GameMeta entry;
    entry.id = "fizz-rally";
    entry.title = "Test Fizz Rally";
    entry.icon = "https://art.example/own-icon.png";
    entry.screenshot = "";
    auto filled = shelf_entry_with_catalog_art(config, entry);
    EXPECT_EQ(filled.cover, "https://velvary.example/games/fizz-rally/cover.png");
    // Art that the entry brings along wins over the catalogue, while the cover, which was never
    // set, is filled in.
    EXPECT_EQ(filled.icon, "https://art.example/own-icon.png");
    EXPECT_EQ(filled.screenshot, "https://velvary.example/games/fizz-rally/screenshot.png");

    // An unreadable catalogue fills nothing and is no failure.
    std::ofstream(dir.path / "bad.json") << "{";
    // fizz-rally.json is still there and sound, yet one bad file beside it is enough for no art to
    // be taken. The entry comes back exactly as it went in.
    EXPECT_EQ(shelf_entry_with_catalog_art(config, entry), entry);
}

// Notes each start and runs nothing, so the test can check what the task would have been given
// without a thread or a download.
struct FakeStarter final : InstallTaskStarter {
    struct Start {
        std::shared_ptr<StateHolder> holder;
        fs::path install_dir;
        fs::path catalog_dir;
    };
    std::vector<Start> starts;
    void start(std::shared_ptr<StateHolder> holder, const fs::path& install_dir, const fs::path& catalog_dir) override {
        starts.push_back({std::move(holder), install_dir, catalog_dir});
    }
};

TEST(BackgroundInstallTask, StartedOnlyWhenPrewarmingRuns) {
    DaemonConfig config = catalogue_in("/srv/velvary/catalog");
    config.install_dir = "/srv/velvary/games";
    // The two rounds differ only in whether a prewarm handle is present. A default-made one is
    // enough, so its presence decides and not what it holds.
    for (bool prewarm : {false, true}) {
        boost::asio::io_context io;
        std::optional<PrewarmHandle> handle;
        if (prewarm) handle = PrewarmHandle{};
        auto holder = std::make_shared<StateHolder>(io.get_executor(), Shelf{}, "127.0.0.1:1", handle, config);
        auto starter = std::make_shared<FakeStarter>();
        // Has to be in place before start_install_tasks, which is where the starter is called.
        holder->state.services.install_task_starter = starter;
        start_install_tasks(holder);
        ASSERT_EQ(starter->starts.size(), prewarm ? 1u : 0u);
        if (!prewarm) continue;
        // The very same holder, not a copy, so the task would work on the state the daemon runs
        // with.
        EXPECT_EQ(starter->starts[0].holder, holder);
        EXPECT_EQ(starter->starts[0].install_dir, fs::path("/srv/velvary/games"));
        EXPECT_EQ(starter->starts[0].catalog_dir, fs::path("/srv/velvary/catalog"));
        // The start holds the state, which holds the starter.
        starter->starts.clear();
    }
}

}  // namespace
}  // namespace velvary::daemon
