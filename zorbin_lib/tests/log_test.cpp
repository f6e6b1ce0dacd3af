// The library's log lines: "<message> key=value ...", one line whatever a value holds.
#include "velvary/zorbin/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::zorbin {
namespace {

// Records log lines as "target|line" while it lives and puts the previous sink back when
// destroyed. The sink captures this, so the object must stay where it was built.
struct CapturedLines {
    CapturedLines() {
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view target, std::string_view line) {
            lines.push_back(std::string(target) + "|" + std::string(line));
        });
    }
    ~CapturedLines() { set_log_sink(old); }
    std::vector<std::string> lines;
    LogSink old;
};

// A value is quoted when it is empty or holds a space, an equals sign, a quote or a control
// character such as a tab. quoted_field quotes even a plain path.
TEST(LogLines, FieldValuesStayOnOneLine) {
    struct Case {
        LogField field;
        std::string_view written;
    };
    // Line breaks are escaped, but a tab stays as it is inside the quotes.
    const Case cases[] = {
        {{"k", "plain"}, "k=plain"},
        {{"k", ""}, R"(k="")"},
        {{"k", "two words"}, R"(k="two words")"},
        {{"k", "a=b"}, R"(k="a=b")"},
        {{"k", "say \"hi\" \\o/"}, R"(k="say \"hi\" \\o/")"},
        {{"k", "line\nbreak"}, R"(k="line\nbreak")"},
        {{"k", "carriage\rreturn"}, R"(k="carriage\rreturn")"},
        {{"k", "both\r\n"}, R"(k="both\r\n")"},
        {{"k", "tab\there"}, "k=\"tab\there\""},
        {quoted_field("path", "/tmp/x"), R"(path="/tmp/x")"},
        {quoted_field("path", "C:\\x\r"), R"(path="C:\\x\r")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // A new capture for each case starts with no lines, so the count below must be one.
        CapturedLines captured;
        log_event(spdlog::level::info, "zorbin_lib::test", "event", {c.field});
        ASSERT_EQ(captured.lines.size(), 1u);
        EXPECT_EQ(captured.lines[0], "zorbin_lib::test|event " + std::string(c.written));
        EXPECT_EQ(captured.lines[0].find_first_of("\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace velvary::zorbin
