/*
 * Checks the playtest rules without starting a daemon: when an announced build is installed, how
 * its key and tagline are formed, and what the null installer reports. The current time is passed
 * in as a value, so no test waits for time to pass.
 */
#include "velvary/daemon/games/playtests.hpp"

#include "velvary/platform/own_platform.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velvary::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Playtests, WhenAnAnnouncementInstalls) {
    // An hour past the clock's zero leaves room to subtract the ages of the failures below.
    const auto now = Clock::time_point{} + 1h;
    const PlaytestRecord running{"abc", std::nullopt};
    const PlaytestRecord failed_30s{"abc", now - 30s};
    const PlaytestRecord failed_60s{"abc", now - 60s};
    struct Case {
        const char* name;
        const PlaytestRecord* record;
        std::string_view key;
        bool install;
    };
    // A record holds back its own key only. With no failure time, or one 30 seconds old, "abc" is
    // refused; at exactly 60 seconds it is allowed again, while "def" never has to wait.
    const std::vector<Case> cases = {
        {"first announcement", nullptr, "abc", true},
        {"same build installing or installed", &running, "abc", false},
        {"another build", &running, "def", true},
        {"failed 30 seconds ago", &failed_30s, "abc", false},
        {"failed 60 seconds ago", &failed_60s, "abc", true},
        {"another build after a recent failure", &failed_30s, "def", true},
    };
    for (const auto& tc : cases) EXPECT_EQ(should_install_playtest(tc.record, tc.key, now), tc.install) << tc.name;
}

TEST(Playtests, BuildKeyAndTagline) {
    EXPECT_EQ(playtest_build_key("ABCdef09"), "abcdef09");
    // The version shown is the host's own platform's, never another's.
    const std::string own{platform::own_platform_key};
    const std::string other{own == "windows" ? "linux" : "windows"};
    EXPECT_EQ(playtest_tagline({{own, "1.4.2"}, {other, "1.4.0"}}), "Test build 1.4.2, newer than the store version");
    EXPECT_EQ(playtest_tagline({{other, "1.4.0"}}), "Test build, newer than the store version");
}

TEST(Playtests, NullInstallerEndsOnceWithAFailure) {
    NullPlaytestInstaller installer;
    int progress = 0;
    std::vector<std::expected<InstalledPlaytest, std::string>> outcomes;
    installer.install(catalog::CatalogEntry{}, "quiz", "abc", [&](protocol::InstallStatus) { ++progress; },
                      [&](std::expected<InstalledPlaytest, std::string> outcome) { outcomes.push_back(outcome); });
    // Read straight after install returns, so the one outcome must arrive within the call itself,
    // with no progress reported before it.
    EXPECT_EQ(progress, 0);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_FALSE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0].error(), NullPlaytestInstaller::unavailable);
}

}  // namespace
}  // namespace velvary::daemon
