/*
 * Checks filter matching, event formatting and level colouring with tables of cases, then asks
 * is_terminal about real descriptors. The tests call the parsing and formatting functions directly
 * and never init or log, so they share no registry state and can run in any order.
 */
#include "velvary/logging/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace velvary::logging {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

TEST(Logging, FilterPicksTheLongestMatchingTarget) {
    struct Case {
        std::string filter;
        std::string target;
        level_enum level;
    };
    // The two orders of the nowplaying pair show that length decides, not position:
    // "velvary_daemon::nowplaying" beats "velvary_daemon" whether it comes first or last. In the
    // last row "loud" and "chatty" are no levels and "=debug" has no target, so only the bare
    // "error" counts.
    const std::vector<Case> cases = {
        {"", "velvary_daemon", lv::info},
        {"debug", "velvary_daemon", lv::debug},
        {"WARN", "anything", lv::warn},
        {"velvary_daemon=trace", "velvary_daemon", lv::trace},
        {"velvary_daemon=trace", "velvary_daemon::lobby_input", lv::trace},
        {"velvary_daemon=trace", "velvary_daemonx", lv::info},
        {"velvary_daemon=trace", "other", lv::info},
        {"velvary_daemon=debug,velvary_daemon::nowplaying=error", "velvary_daemon::nowplaying::platform", lv::err},
        {"velvary_daemon::nowplaying=error,velvary_daemon=debug", "velvary_daemon::nowplaying", lv::err},
        {"velvary_daemon::nowplaying=error,velvary_daemon=debug", "velvary_daemon::lobby_input", lv::debug},
        {"warn, velvary_daemon = debug ", "velvary_daemon", lv::debug},
        {"velvary_daemon=off,error", "velvary_daemon", lv::off},
        {"velvary_daemon=loud,=debug,chatty,error", "velvary_daemon", lv::err},
    };
    for (const auto& c : cases) {
        // The filter and target are printed on failure, because all rows share this one assertion.
        EXPECT_EQ(parse_filter(c.filter).level_for(c.target), c.level) << c.filter << " / " << c.target;
    }
}

TEST(Logging, EventsWriteFieldsAsKeyValue) {
    struct Case {
        std::vector<Field> fields;
        std::string line;
    };
    // In the "text" row the value holds a real quote, backslash and line break; each comes out as
    // two visible characters inside the quotes.
    const std::vector<Case> cases = {
        {{}, "game connected"},
        {{{"game", "quiz"}, {"launched", "true"}}, "game connected game=quiz launched=true"},
        {{{"error", "connection reset by peer"}}, "game connected error=\"connection reset by peer\""},
        {{{"text", "a\"b\\c\nd"}}, "game connected text=\"a\\\"b\\\\c\\nd\""},
        {{{"empty", ""}, {"eq", "a=b"}}, "game connected empty=\"\" eq=\"a=b\""},
        {{field("status", 3)}, "game connected status=3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_event("game connected", c.fields), c.line);
    }
}

// A value that would break the line, or steer a terminal, is written as
// escapes; the message the same, so a caller's text cannot start a line of
// its own either.
TEST(Logging, EventsStayOnOneLine) {
    struct Case {
        std::string message;
        std::vector<Field> fields;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"saved", {{"path", "a\rb"}}, "saved path=\"a\\rb\""},
        {"saved", {{"path", "line\r\n"}}, "saved path=\"line\\r\\n\""},
        {"saved", {{"error", "\x1b[31mred"}}, "saved error=\"\\u{1b}[31mred\""},
        {"first\r\nsecond", {}, "first\\r\\nsecond"},
        {"a\rb\tc\x1b", {{"game", "quiz"}}, "a\\rb\\tc\\u{1b} game=quiz"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", {}, "caf\xc3\xa9 \xe2\x80\x94 ok"},
    };
    for (const auto& c : cases) {
        const std::string line = format_event(c.message, c.fields);
        EXPECT_EQ(line, c.line);
        // A line already written passes through a second writer unchanged.
        EXPECT_EQ(format_event(line, {}), line);
    }
}

TEST(Logging, LevelNamesAreColouredOnlyOnATerminalWithoutNoColor) {
    struct Decision {
        bool terminal;
        bool no_color;
        bool coloured;
    };
    // All four combinations are listed; only a terminal without NO_COLOR gives colour.
    const std::vector<Decision> decisions = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
        {false, true, false},
    };
    for (const auto& d : decisions) {
        EXPECT_EQ(colour_levels(d.terminal, d.no_color), d.coloured) << d.terminal << d.no_color;
    }

    struct Name {
        level_enum level;
        bool colour;
        std::string text;
    };
    // critical has no name of its own and shows as ERROR. Coloured names end with the reset code,
    // so the colour does not run into the rest of the line.
    const std::vector<Name> names = {
        {lv::info, false, "INFO"},
        {lv::info, true, "\x1b[32mINFO\x1b[0m"},
        {lv::warn, true, "\x1b[33mWARN\x1b[0m"},
        {lv::err, true, "\x1b[31mERROR\x1b[0m"},
        {lv::critical, false, "ERROR"},
        {lv::debug, true, "\x1b[34mDEBUG\x1b[0m"},
        {lv::trace, false, "TRACE"},
    };
    for (const auto& n : names) EXPECT_EQ(level_name(n.level, n.colour), n.text);
}

// What the daemon asks of its standard output, on real descriptors.
TEST(Logging, OnlyATerminalCountsAsOne) {
    int terminal = -1;
    int controller = -1;
    // openpty gives a connected pair without needing the test itself to run on a terminal. A
    // failure ends the test, as the checks below need valid descriptors.
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(is_terminal(terminal));
    ::close(terminal);
    ::close(controller);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_FALSE(is_terminal(ends[0]));
    EXPECT_FALSE(is_terminal(ends[1]));
    ::close(ends[0]);
    ::close(ends[1]);

    // mkstemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real path, which unlink then uses.
    std::string name = (std::filesystem::temp_directory_path() / "velvary-logging-XXXXXX").string();
    const int file = ::mkstemp(name.data());
    ASSERT_GE(file, 0);
    ::unlink(name.c_str());
    // The name is already unlinked, but the open descriptor still refers to the regular file.
    EXPECT_FALSE(is_terminal(file));
    ::close(file);
}

}  // namespace
}  // namespace velvary::logging
