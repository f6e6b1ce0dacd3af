#include "velvary/logging/logging.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::daemon {
namespace {

// The daemon with its web server on a free port, failing at the listener
// just after the web server's line, its player memory in `dir`.
platform::SpawnOptions daemon_failing_after_the_web_line(const testing::TempDir& dir, std::uint16_t web_port) {
    platform::SpawnOptions o;
    o.program = VELVARY_DAEMON_PATH;
    o.args = {"no-port"};
    o.env = {{"VELVARY_WEB", "1"},
             {"VELVARY_NO_PREWARM", "1"},
             {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
             // players.json in the test's folder, not the user's.
             {"VELVARY_PLAYER_MEMORY", (dir.path / "players.json").string()}};
    return o;
}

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
        const std::uint16_t web_port = testing::free_loopback_port();
        auto o = daemon_failing_after_the_web_line(dir, web_port);
        // Far from UTC, so a local time would show.
        o.env.emplace_back("TZ", "XYZ-9");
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

// Colour is for a person at a terminal: the launcher's daemon.log and every
// reader of the lines (a pipe here, a file above) get them plain.
TEST(Logging, DaemonColoursLevelNamesOnlyOnATerminal) {
    enum class Output { terminal, pipe };
    struct Case {
        Output output;
        std::optional<std::string> no_color;
        bool coloured;
    };
    const std::vector<Case> cases = {
        {Output::terminal, std::nullopt, true},
        {Output::terminal, "1", false},
        {Output::pipe, std::nullopt, false},
    };
    for (const auto& c : cases) {
        int read_end = -1;
        int write_end = -1;
        if (c.output == Output::terminal) {
            ASSERT_EQ(::openpty(&read_end, &write_end, nullptr, nullptr, nullptr), 0);
            // The bytes as written, without the terminal's "\r\n" for "\n".
            termios mode{};
            ASSERT_EQ(::tcgetattr(write_end, &mode), 0);
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ASSERT_EQ(::tcsetattr(write_end, TCSANOW, &mode), 0);
        } else {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            read_end = ends[0];
            write_end = ends[1];
        }
        testing::TempDir dir;
        auto o = daemon_failing_after_the_web_line(dir, testing::free_loopback_port());
        o.env.emplace_back("VELVARY_LOG", "info");
        if (c.no_color) {
            o.env.emplace_back("NO_COLOR", *c.no_color);
        } else {
            o.env_remove = {"NO_COLOR"};
        }
        o.stdout_stream = platform::Stdio::from_fd(write_end);
        auto child = platform::spawn(o);
        ::close(write_end);
        if (!child) ::close(read_end);
        ASSERT_TRUE(child);
        std::string out;
        // Read while the daemon writes; ends when its side is closed (end
        // of file for a pipe, EIO for a terminal).
        std::jthread reader([&out, fd = read_end] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    out.append(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
        });
        EXPECT_EQ(child->wait()->code(), 1);
        reader.join();
        ::close(read_end);
        const std::string level = c.coloured ? "\x1b[32mINFO\x1b[0m" : "INFO";
        EXPECT_NE(out.find("Z " + level + " velvary_local_web: "), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b') != std::string::npos, c.coloured) << out;
    }
}

}  // namespace
}  // namespace velvary::daemon
