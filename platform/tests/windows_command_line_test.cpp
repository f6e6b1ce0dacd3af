/*
 * Checks how an argument list becomes one Windows command line and which lists are refused. The
 * tables run windows_command_line over UTF-16 arguments and compare the whole text or the whole
 * error. The last test puts the same refusals to check_launch_arguments, which takes narrow
 * strings and builds no line.
 */
#include "velvary/platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velvary::platform {
namespace {

struct QuotingCase {
    const char* name;
    std::vector<std::u16string> args;
    std::u16string expected;
};

TEST(WindowsCommandLine, QuotesEveryArgument) {
    const std::vector<QuotingCase> cases = {
        {"three arguments, one with a space", {u"game.exe", u"a b", u"x"}, u"\"game.exe\" \"a b\" \"x\""},
        {"quote inside", {u"g", u"a\"b"}, u"\"g\" \"a\\\"b\""},
        {"backslash before quote", {u"g", u"a\\\"b"}, u"\"g\" \"a\\\\\\\"b\""},
        {"two backslashes in the middle", {u"g", u"a\\\\b"}, u"\"g\" \"a\\\\b\""},
        {"trailing backslash doubled", {u"g", u"dir\\"}, u"\"g\" \"dir\\\\\""},
        {"empty argument", {u"g", u""}, u"\"g\" \"\""},
        {"executable alone", {u"C:\\Games\\x.exe"}, u"\"C:\\Games\\x.exe\""},
        {"surrogate pair kept", {u"g", u"\U0001F600"}, u"\"g\" \"\U0001F600\""},
    };
    for (const auto& c : cases) {
        auto line = windows_command_line(c.args);
        ASSERT_TRUE(line.has_value()) << c.name;
        EXPECT_EQ(*line, c.expected) << c.name;
    }
}

TEST(WindowsCommandLine, RefusesMissingExecutableAndNul) {
    struct Case {
        const char* name;
        std::vector<std::u16string> args;
        const char* message;
    };
    // The lengths 3 and 2 are given because a string built from the bare literal would end at the
    // NUL.
    const std::vector<Case> cases = {
        {"no arguments", {}, "Missing game executable"},
        {"empty executable", {u"", u"a"}, "Missing game executable"},
        {"NUL in an argument", {u"g", std::u16string(u"a\0b", 3)}, "NUL in launch argument"},
        {"NUL in the executable", {std::u16string(u"g\0", 2)}, "NUL in launch argument"},
    };
    for (const auto& c : cases) {
        auto line = windows_command_line(c.args);
        ASSERT_FALSE(line.has_value()) << c.name;
        EXPECT_EQ(line.error().kind, ErrorKind::invalid_input) << c.name;
        EXPECT_EQ(line.error().message, c.message) << c.name;
        EXPECT_EQ(line.error().describe(), std::string("invalid input: ") + c.message) << c.name;
    }
}

TEST(WindowsCommandLine, CheckLaunchArguments) {
    // An empty argument is allowed after the executable, but not in its place.
    EXPECT_TRUE(check_launch_arguments(std::vector<std::string>{"game", ""}).has_value());
    EXPECT_EQ(check_launch_arguments(std::vector<std::string>{}).error().message, "Missing game executable");
    EXPECT_EQ(check_launch_arguments(std::vector<std::string>{""}).error().message, "Missing game executable");
    EXPECT_EQ(check_launch_arguments(std::vector<std::string>{"g", std::string("a\0", 2)}).error().message,
              "NUL in launch argument");
}

}  // namespace
}  // namespace velvary::platform
