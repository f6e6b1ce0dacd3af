#include "velvary/logging/logging.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::daemon {
namespace {

// The host mode logs one line for now; it shows the line format end to end.
TEST(Logging, DaemonLinesCarryUtcTimeLevelAndTarget) {
    struct Case {
        std::optional<std::string> filter;
        bool shown;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true},
        {"info", true},
        {"warn", false},
        {"velvary_local_web=off,info", false},
        {"velvary_local_web::dev_web=off,velvary_local_web=info", true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        platform::SpawnOptions o;
        o.program = VELVARY_DAEMON_PATH;
        // Fails at the listener, after the web server's line.
        o.args = {"no-port"};
        // Far from UTC, so a local time would show.
        const std::uint16_t web_port = testing::free_loopback_port();
        o.env = {{"TZ", "XYZ-9"},
                 {"VELVARY_WEB", "1"},
                 {"VELVARY_NO_PREWARM", "1"},
                 {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
                 // players.json in the test's folder, not the user's.
                 {"VELVARY_PLAYER_MEMORY", (dir.path / "players.json").string()}};
        if (c.filter) {
            o.env.emplace_back("VELVARY_LOG", *c.filter);
        } else {
            o.env_remove = {"VELVARY_LOG"};
        }
        o.stdout_stream = platform::Stdio::append_to(dir.path / "out.txt");
        std::time_t before = std::time(nullptr);
        auto child = platform::spawn(o);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait()->code(), 1);
        std::time_t after = std::time(nullptr);
        std::string out = testing::read_file(dir.path / "out.txt");
        const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO velvary_local_web: \S+ Velvary Web Server & Studio bound to 0\.0\.0\.0:)" +
                              std::to_string(web_port) + R"(, reachable at http://[0-9.]+:)" + std::to_string(web_port) +
                              R"(\n)");
        if (c.shown) {
            EXPECT_TRUE(std::regex_match(out, line)) << out;
            auto hour_of = [](std::time_t t) {
                std::tm tm{};
                ::gmtime_r(&t, &tm);
                return fmt::format("T{:02}:", tm.tm_hour);
            };
            std::string hour = out.substr(10, 4);
            EXPECT_TRUE(hour == hour_of(before) || hour == hour_of(after)) << out;
        } else {
            EXPECT_EQ(out, "") << c.filter.value_or("");
        }
    }
}

}  // namespace
}  // namespace velvary::daemon
