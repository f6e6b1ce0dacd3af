// The update machinery against a scripted update manager, with its clocks
// and pauses in the test's hands: updater.log lines of every path,
// update-ready.json, and the three finishing operations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "release_signing.hpp"
#include "test_server.hpp"
#include "velvary/launcher/update_cover.hpp"
#include "velvary/launcher/updates.hpp"
#include "velvary/net/trust.hpp"
#include "velvary/platform/update_framework_fake.hpp"

namespace velvary::launcher {
namespace {

using namespace std::chrono_literals;
using platform::Release;
using platform::ScriptedUpdateManager;

// A missing file reads as an empty string, so comparing log() with expected lines also fails
// properly when nothing was logged.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The update threads run in real time even though their clock is scripted, so tests poll for an
// outcome instead of sleeping for a fixed time.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// 2024-02-29 09:05:03 UTC.
const auto leap_day = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 9h + 5min + 3s;
// This is leap_day as the log writes it, with the space before the message. The two must change
// together, or every expected log line stops matching.
constexpr std::string_view stamp = "2024-02-29T09:05:03Z ";

// A test scripts manager_, calls start(), waits for the thread to end or for busy to clear, and
// then reads the files and counters left behind.
class Updates : public testing::Test {
protected:
    void SetUp() override {
        data_ = fs::temp_directory_path() / ("velvary-updates-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data_);
        fs::create_directories(data_);
        manager_ = std::make_shared<ScriptedUpdateManager>();
    }
    void TearDown() override {
        // Every update thread ends before the fixture it uses goes.
        for (auto& stop : stops_) stop->store(true);
        {
            // The budget is part of the condition that paused threads wait on, so it changes under
            // their mutex. Without the lock, the notification could fall between a thread's look
            // at the budget and its going to sleep, and be lost. The stop flags are set before
            // this, so a woken thread finds them already raised.
            std::lock_guard lock(pause_mutex_);
            pause_budget_ = std::numeric_limits<int>::max();
        }
        pause_changed_.notify_all();
        for (auto& ended : ended_) EXPECT_TRUE(eventually([&] { return ended->load(); }));
        fs::remove_all(data_);
    }

    // Keeps shared handles to the stop and end flags, so TearDown can still reach a thread whose
    // state the test has moved away. A test may call this more than once.
    UpdaterState start() {
        UpdaterState state = start_update_machinery(data_, support(), threads_);
        stops_.push_back(state.stop);
        ended_.push_back(state.thread_ended);
        return state;
    }

    UpdateSupport support() {
        UpdateSupport s;
        // The member is read when the function is called, not when support() builds it. A test can
        // thus set manager_error_ or put in a new manager_ just before start().
        s.new_manager = [this]() -> std::expected<std::shared_ptr<platform::UpdateManager>, std::string> {
            if (manager_error_) return std::unexpected(*manager_error_);
            return manager_;
        };
        // Wall time stands still, so every line logged through this clock carries the same stamp
        // and whole logs can be compared as text.
        s.wall_clock = [] { return std::chrono::system_clock::time_point(leap_day); };
        s.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds_.load())); };
        // Time passes only in the pauses; past the budget a pause holds the
        // thread until the test ends.
        s.pause_a_second = [this] {
            std::unique_lock lock(pause_mutex_);
            // With the default budget of 0 the very first pause blocks. Tests that set no budget
            // therefore get no second round of checks, and their pause count stays at 0.
            pause_changed_.wait(lock, [&] { return pauses_.load() < pause_budget_; });
            ++seconds_;
            ++pauses_;
        };
        // Only counts and then returns, so a test can go on to look at what happened after the
        // process would have ended.
        s.exit_process = [this] { ++exits_; };
        // The request is recorded before the scripted error is returned, so covers_ also holds
        // attempts that failed.
        s.show_cover = [this](const fs::path& marker, std::string_view title) -> std::expected<void, std::string> {
            covers_.emplace_back(marker, std::string(title));
            if (cover_error_) return std::unexpected(*cover_error_);
            return {};
        };
        return s;
    }

    std::string log() { return read_text(data_ / "updater.log"); }
    // Builds one whole log entry, newline included; tests join several of these to compare the
    // entire file, which also catches unexpected extra lines.
    static std::string line(std::string_view message) { return std::string(stamp) + std::string(message) + "\n"; }

    fs::path data_;
    std::shared_ptr<ScriptedUpdateManager> manager_;
    std::optional<std::string> manager_error_;
    std::optional<std::string> cover_error_;
    std::atomic<long> seconds_{1000};
    std::atomic<int> pauses_{0};
    int exits_ = 0;
    std::vector<std::pair<fs::path, std::string>> covers_;
    std::mutex pause_mutex_;
    std::condition_variable pause_changed_;
    int pause_budget_ = 0;
    std::vector<std::shared_ptr<std::atomic<bool>>> stops_, ended_;
    // Last: the update threads end before what they use goes.
    platform::OwnedThreads threads_;
};

TEST(UpdaterLog, TimesAreUtcInTheGregorianCalendar) {
    // The awkward cases are 999 ms, which is cut off and not rounded up to :04, the epoch itself,
    // the last second of a year, and 1 March 2100: that year has no 29 February, being divisible
    // by 100 but not by 400.
    const std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> cases = {
        {std::chrono::system_clock::time_point(leap_day), "2024-02-29T09:05:03Z"},
        {std::chrono::system_clock::time_point(leap_day + 999ms), "2024-02-29T09:05:03Z"},
        {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {std::chrono::sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s, "1999-12-31T23:59:59Z"},
        {std::chrono::sys_days{std::chrono::year{2100} / 3 / 1}, "2100-03-01T00:00:00Z"},
    };
    for (const auto& [when, text] : cases) EXPECT_EQ(updater_log_time(when), text);
}

TEST_F(Updates, LinesAreAppendedAndAnUnopenableLogIsDropped) {
    append_updater_log(data_ / "updater.log", "one", std::chrono::system_clock::time_point(leap_day));
    append_updater_log(data_ / "updater.log", "two", std::chrono::system_clock::time_point(leap_day));
    EXPECT_EQ(log(), line("one") + line("two"));
    // Line breaks in a message are written as the visible characters \r\n. Otherwise the text
    // after the break would stand in the log as an entry of its own, complete with a time.
    append_updater_log(data_ / "updater.log", "skipped: feed\r\n2024-02-29T09:05:03Z Update downloaded",
                       std::chrono::system_clock::time_point(leap_day));
    EXPECT_EQ(log(), line("one") + line("two") + line("skipped: feed\\r\\n2024-02-29T09:05:03Z Update downloaded"));
    // A log that cannot be opened must not stop the caller: the first path is a folder and the
    // second lies in a folder that does not exist, which must not be created either.
    append_updater_log(data_, "into a folder");
    append_updater_log(data_ / "missing" / "updater.log", "nowhere");
    EXPECT_FALSE(fs::exists(data_ / "missing"));
}

TEST_F(Updates, WithoutAnInstallationOneLineAndNoThread) {
    manager_error_ = "not an installation";
    // A notice left from an earlier session must go at start, even when there is no installation
    // to update.
    std::ofstream(data_ / "update-ready.json") << R"({"version":"stale"})";
    UpdaterState state = start();
    EXPECT_FALSE(fs::exists(data_ / "update-ready.json"));
    EXPECT_EQ(log(), line("Portable/uninstalled build: not an installation"));
    EXPECT_FALSE(state.manager);
    EXPECT_FALSE(state.busy->load());
    EXPECT_EQ(state.updater_log, data_ / "updater.log");
    EXPECT_EQ(state.splash, data_ / "update-splash.flag");
    EXPECT_EQ(state.resume, data_ / "resume.json");
    // Without a manager both finishing calls do nothing and add no log line. This differs from an
    // installation with nothing pending, where asking for a restart is logged.
    EXPECT_FALSE(apply_update_and_restart(state));
    apply_pending_update_on_exit(state);
    EXPECT_EQ(log(), line("Portable/uninstalled build: not an installation"));
    EXPECT_EQ(manager_->checks(), 0);
    EXPECT_EQ(exits_, 0);
    EXPECT_TRUE(covers_.empty());
}

TEST_F(Updates, APortableInstallationIsLeftAloneSilently) {
    manager_->portable = true;
    // Here a manager is created but then not kept, and unlike a missing installation this leaves
    // no log file at all.
    UpdaterState state = start();
    EXPECT_FALSE(state.manager);
    EXPECT_FALSE(state.busy->load());
    EXPECT_FALSE(fs::exists(data_ / "updater.log"));
    EXPECT_EQ(manager_->checks(), 0);
}

TEST_F(Updates, ADownloadTellsTheDaemonAndEndsTheChecks) {
    // A scripted check has three outcomes: a release, an empty optional for "nothing new", or an
    // error text. The explicit optional picks the first.
    manager_->script_checks({std::optional<Release>(Release{"1.1.0", "", "", ""})});
    UpdaterState state = start();
    ASSERT_TRUE(eventually([&] { return state.thread_ended->load(); }));
    EXPECT_EQ(read_text(data_ / "update-ready.json"), R"({"version":"1.1.0"})");
    EXPECT_FALSE(fs::exists(data_ / "update-ready.tmp"));
    EXPECT_EQ(log(), line("Update downloaded (1.1.0); waiting for Velvary to close."));
    EXPECT_FALSE(state.busy->load());
    EXPECT_EQ(manager_->checks(), 1);
    EXPECT_EQ(manager_->downloads(), 1);
    // No pause at all shows that the thread ended right after the download instead of waiting for
    // another check.
    EXPECT_EQ(pauses_.load(), 0);

    // The evening ends: applied without restart, and the process ends.
    apply_pending_update_on_exit(state);
    const auto applied = manager_->applied();
    ASSERT_EQ(applied.size(), 1u);
    // Closing for the evening applies the update neither silently nor with a restart, the opposite
    // of apply_update_and_restart in both options.
    const auto& [release, options] = applied[0];
    EXPECT_EQ(release.version, "1.1.0");
    EXPECT_FALSE(options.silent);
    EXPECT_FALSE(options.restart);
    EXPECT_TRUE(options.restart_args.empty());
    EXPECT_EQ(exits_, 1);
    EXPECT_TRUE(state.stop->load());
}

TEST_F(Updates, FailuresAreLoggedAndTheNextCheckComesAfterHalfAnHour) {
    // The rounds differ on purpose: the first check fails, the second finds nothing, and the third
    // finds a release whose download fails.
    manager_->script_checks({std::unexpected(std::string("feed offline")), std::nullopt,
                             std::optional<Release>(Release{"2.0.0", "", "", ""})});
    manager_->script_downloads({std::unexpected(std::string("disk full"))});
    std::vector<int> pauses_at_check;
    manager_->on_check = [&](int) { pauses_at_check.push_back(pauses_.load()); };
    // Room for exactly three waits of 1800 pauses, 5400 in all. The fourth check then happens at
    // 5400, and the thread is held in the next pause, so no fifth check can slip in. It is set
    // before the thread starts, so it needs no lock.
    pause_budget_ = 3 * 1800;
    UpdaterState state = start();
    ASSERT_TRUE(manager_->wait_for_checks(4));
    // Failed checks and failed downloads share one wording, and a check that finds nothing writes
    // no line: three rounds leave two entries.
    EXPECT_EQ(log(), line("Update check/download skipped: feed offline") +
                         line("Update check/download skipped: disk full"));
    // Each wait is 1800 one-second looks at `stop`.
    EXPECT_EQ(pauses_at_check, (std::vector<int>{0, 1800, 3600, 5400}));
    // The on_check callback writes to a vector local to this test, so the thread has to end here;
    // TearDown runs after that vector is gone.
    state.stop->store(true);
    {
        std::lock_guard lock(pause_mutex_);
        pause_budget_ = std::numeric_limits<int>::max();
    }
    pause_changed_.notify_all();
    ASSERT_TRUE(eventually([&] { return state.thread_ended->load(); }));
    EXPECT_EQ(manager_->checks(), 4);
    EXPECT_FALSE(fs::exists(data_ / "update-ready.json"));
}

TEST_F(Updates, EndingTheEveningDuringACheckDefersTheUpdate) {
    // A held check does not return until release_checks(), which keeps the state busy for as long
    // as the test needs.
    manager_->hold_checks();
    // A release is already pending, so the empty list of applied updates below shows that a
    // running check alone is enough to put the update off.
    manager_->set_pending(Release{"1.1.0", "", "", ""});
    UpdaterState state = start();
    ASSERT_TRUE(manager_->wait_for_checks(1));
    EXPECT_TRUE(state.busy->load());
    apply_pending_update_on_exit(state);
    EXPECT_EQ(log(), line("Download still running; update deferred to a later session."));
    EXPECT_TRUE(manager_->applied().empty());
    EXPECT_EQ(exits_, 0);
    // The check runs to its end, then the thread sees `stop`.
    manager_->release_checks();
    ASSERT_TRUE(eventually([&] { return state.thread_ended->load(); }));
    // Still one: stop was raised while the check was held, so the thread ends instead of starting
    // another round.
    EXPECT_EQ(manager_->checks(), 1);
}

TEST_F(Updates, ApplyFailingOnTheWayOutIsLogged) {
    manager_->set_pending(Release{"1.1.0", "", "", ""});
    manager_->set_apply_result(std::unexpected(std::string("updater missing")));
    UpdaterState state = start();
    // Waits for busy to clear, not for the thread to end: having downloaded nothing, the thread
    // goes on to its pause, where the zero budget holds it until TearDown.
    ASSERT_TRUE(eventually([&] { return !state.busy->load(); }));
    apply_pending_update_on_exit(state);
    EXPECT_EQ(log(), line("Could not apply update: updater missing"));
    // A failed apply leaves the process running.
    EXPECT_EQ(exits_, 0);

    // Nothing pending: nothing happens.
    manager_->set_pending(std::nullopt);
    // A second machinery runs on the same folder and manager. The unchanged log afterwards shows
    // that closing with nothing pending writes no line.
    UpdaterState again = start();
    ASSERT_TRUE(eventually([&] { return !again.busy->load(); }));
    apply_pending_update_on_exit(again);
    EXPECT_EQ(log(), line("Could not apply update: updater missing"));
}

TEST_F(Updates, LobbyRestartIsNoted) {
    UpdaterState state = start();
    // The state is moved into the call below, so the shared flag is copied out first to be read
    // afterwards.
    auto stop = state.stop;
    note_lobby_restart(std::move(state), "hallvora");
    EXPECT_TRUE(stop->load());
    EXPECT_EQ(log(), line("Restarting into hallvora with the party."));
}

TEST_F(Updates, RestartForAnUpdate) {
    // Here answer is what apply_update_and_restart returns, and marker_kept says whether the
    // splash marker is still there afterwards.
    struct Case {
        std::string name;
        bool pending;
        std::optional<std::string> cover_error;
        std::expected<void, std::string> apply;
        bool answer;
        std::string log;
        bool marker_kept;
    };
    // A cover that cannot be shown is logged but does not stop the update. A refused apply does:
    // it returns false and removes the marker, whose absence is what makes a cover close. The
    // "Applying update" line is missing in that case, so it is not logged ahead of a refusal.
    const std::vector<Case> cases = {
        {"nothing pending", false, std::nullopt, {}, false, line("Restart requested but no update is pending."), true},
        {"applied", true, std::nullopt, {}, true, line("Applying update and restarting with the party."), true},
        {"no cover", true, "no display", {}, true,
         line("Update cover unavailable: no display") + line("Applying update and restarting with the party."), true},
        {"apply refused", true, std::nullopt, std::unexpected(std::string("locked")), false,
         line("Could not apply update: locked"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all the cases and the log is appended to, so what one case
        // leaves behind must be cleared before the next.
        fs::remove(data_ / "updater.log");
        covers_.clear();
        manager_ = std::make_shared<ScriptedUpdateManager>();
        if (c.pending) manager_->set_pending(Release{"1.1.0", "", "", ""});
        manager_->set_apply_result(c.apply);
        cover_error_ = c.cover_error;
        UpdaterState state = start();
        ASSERT_TRUE(eventually([&] { return state.thread_ended->load() || !state.busy->load(); }));
        // Written only after start(), which removes an existing notice. Its absence further down
        // is then due to apply_update_and_restart.
        std::ofstream(data_ / "update-ready.json") << R"({"version":"1.1.0"})";
        std::ofstream(data_ / "update-splash.flag") << "updating";
        auto stop = state.stop;
        EXPECT_EQ(apply_update_and_restart(std::move(state)), c.answer);
        EXPECT_TRUE(stop->load());
        EXPECT_FALSE(fs::exists(data_ / "update-ready.json"));
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(fs::exists(data_ / "update-splash.flag"), c.marker_kept);
        if (c.pending) {
            // Holds in the "no cover" case too, because the scripted show_cover records a request
            // before failing it.
            ASSERT_EQ(covers_.size(), 1u);
            EXPECT_EQ(covers_[0].first, data_ / "update-splash.flag");
            EXPECT_EQ(covers_[0].second, "Updating Velvary\u2026");
            const auto applied = manager_->applied();
            ASSERT_EQ(applied.size(), 1u);
            EXPECT_TRUE(applied[0].second.silent);
            EXPECT_TRUE(applied[0].second.restart);
            EXPECT_TRUE(applied[0].second.restart_args.empty());
        } else {
            EXPECT_TRUE(covers_.empty());
            EXPECT_TRUE(manager_->applied().empty());
        }
    }
}

}  // namespace
}  // namespace velvary::launcher

namespace velvary::launcher {
namespace {

// The feed an installation names at an https:// address: releases.json and
// the package fetched over verified TLS, hash and signature checked as for
// a folder; anything but https or a folder is refused.
TEST(HttpsFeed, ReleasesComeFromTheAddressTheInstallationNames) {
    const fs::path root = fs::temp_directory_path() / ("velvary-https-feed-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path package = root / "1.0.0";
    const fs::path published = root / "published";
    fs::create_directories(package);
    const auto tls = installer::test::make_tls_material();
    testing_support::write_file(root / "ca.pem", tls.ca_pem);
    // The CA file is a setting of the whole process. It is remembered here and put back at the
    // end, so that later tests in this program do not trust this test's own CA.
    const std::optional<std::string> saved_ca = net::tls_ca_file();
    net::set_tls_ca_file((root / "ca.pem").string());

    installer::test::TestServer server(&tls);
    testing_support::ThrowAwayKey key;
    // The text published here has to equal the body served for the package below, because the
    // release carries the hash of exactly these bytes.
    const Release release = testing_support::publish(published, key, "1.1.0", "the package over https");
    std::string list;
    protocol::kind_for<std::vector<Release>>::write(list, std::vector<Release>{release});
    installer::test::Response list_response;
    list_response.body = list;
    server.serve("/feed/releases.json", list_response);
    installer::test::Response package_response;
    package_response.body = "the package over https";
    server.serve("/feed/velvary-1.1.0.pkg", package_response);

    // Each call rewrites install.json with another feed and builds a manager through the
    // production default_update_support, not the scripted one. The public key written there
    // belongs to the key that signed the release.
    const auto install = [&](const std::string& feed) {
        std::string text;
        protocol::kind_for<platform::Installation>::write(text, platform::Installation{"1.0.0", key.public_key(), false, feed});
        testing_support::write_file(package / "install.json", text);
        return default_update_support(package, LauncherConfig{}).new_manager();
    };
    auto manager = install(server.url("/feed"));
    ASSERT_TRUE(manager) << manager.error();
    auto checked = (*manager)->check_for_updates();
    ASSERT_TRUE(checked) << checked.error();
    // The result has two layers: the check itself may fail, and a check that succeeds may still
    // find no release.
    ASSERT_TRUE(*checked);
    EXPECT_EQ(**checked, release);
    ASSERT_TRUE((*manager)->download_update(**checked));
    EXPECT_EQ((*manager)->pending_update(), release);

    // Changed on the way: refused like a folder's.
    package_response.body = "the package over httpS";
    server.serve("/feed/velvary-1.1.0.pkg", package_response);
    EXPECT_EQ((*manager)->download_update(release).error(), "package of 1.1.0 does not match its SHA-256");

    // Replacing the first five characters turns "https" into "http" and leaves the rest of the
    // address alone. All three feeds are refused when the manager is created, before a check is
    // asked for.
    for (const std::string feed : {server.url("/feed").replace(0, 5, "http"), std::string("ftp://127.0.0.1/feed"),
                                   std::string("relative/feed")}) {
        SCOPED_TRACE(feed);
        auto refused = install(feed);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("bad release feed " + feed), std::string::npos) << refused.error();
    }

    net::set_tls_ca_file(saved_ca);
    fs::remove_all(root);
}

}  // namespace
}  // namespace velvary::launcher
