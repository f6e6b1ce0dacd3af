// Chat logs: what counts as one, and the creation times of changed entries.
#include "velvary/zorbin/chat_log_checks.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velvary::zorbin {
namespace {

// A fixed server time makes the limit exact: ten minutes are 600000 ms, so 1700000600000 is still
// accepted and 1700000600001 is the first time refused.
constexpr std::int64_t now_ms = 1'700'000'000'000;
std::int64_t fixed_now() { return now_ms; }

// The value before the change is left empty throughout, so the outcomes rest on the new value. An
// empty `after` stands for a removed entry, which has no time to check.
ChatEntryChange entry(std::string key, std::optional<crdt::CrdtValue> after) {
    return ChatEntryChange{std::move(key), std::nullopt, std::move(after)};
}
crdt::CrdtValue with_c(crdt::CrdtValue c) { return crdt::CrdtMap{{"c", std::move(c)}, {"m", "hi"}}; }

TEST(ChatLog, IsChatLogByExactClassText) {
    // Builds a log whose isA holds the given classes in the given order; the class that counts may
    // stand anywhere in the list.
    auto with_classes = [](std::vector<std::string> classes) {
        return Resource::from_propvals(Subject::parse("zorbin:log"), {{property_url("isA"), subjects_from_strings(classes)}});
    };
    EXPECT_TRUE(is_chat_log(with_classes({class_url("Thing"), class_url("ChatLog")})));
    // The comparison is on the exact text, so a class that merely ends in the same path does not
    // count.
    EXPECT_FALSE(is_chat_log(with_classes({"http://zorbin.example/classes/ChatLog"})));
    EXPECT_FALSE(is_chat_log(Resource("zorbin:log")));
    // An isA of the wrong type gives a plain no instead of an error.
    EXPECT_FALSE(is_chat_log(Resource::from_propvals(Subject::parse("zorbin:log"),
                                                     {{property_url("isA"), Value::integer(3)}})));
}

TEST(ChatLog, EntryTimes) {
    const std::string no_c = " has no numeric `c` (createdAt)";
    // An empty `error` means the entries are accepted.
    struct Case {
        std::vector<ChatEntryChange> entries;
        std::string error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut off, so a limit overrun of 1.5 ms is reported as ...600001. A finite
    // double beyond the 64-bit range is clamped to the largest value, while infinity and NaN count
    // as not numeric. Old times pass, as there is no lower bound. With several bad entries the
    // first one is reported.
    const Case cases[] = {
        {{}, ""},
        {{entry("gone", std::nullopt)}, ""},
        {{entry("k", with_c(now_ms + 600000))}, ""},
        {{entry("k", with_c(now_ms + 600001))},
         "Chat log entry k lies more than 10 minutes in the future (c = 1700000600001, server time = 1700000000000). "
         "Check your clock."},
        {{entry("old", with_c(std::int64_t{1}))}, ""},
        {{entry("f", with_c(1.9))}, ""},
        {{entry("f", with_c(static_cast<double>(now_ms + 600001) + 0.5))},
         "Chat log entry f lies more than 10 minutes in the future (c = 1700000600001, server time = 1700000000000). "
         "Check your clock."},
        {{entry("big", with_c(1e300))},
         "Chat log entry big lies more than 10 minutes in the future (c = 9223372036854775807, server time = "
         "1700000000000). Check your clock."},
        {{entry("max", with_c(std::numeric_limits<std::int64_t>::max()))},
         "Chat log entry max lies more than 10 minutes in the future (c = 9223372036854775807, server time = "
         "1700000000000). Check your clock."},
        {{entry("e", crdt::CrdtMap{})}, "Chat log entry e" + no_c},
        {{entry("t", crdt::CrdtValue("text"))}, "Chat log entry t" + no_c},
        {{entry("s", with_c("5"))}, "Chat log entry s" + no_c},
        {{entry("i", with_c(inf))}, "Chat log entry i" + no_c},
        {{entry("n", with_c(std::numeric_limits<double>::quiet_NaN()))}, "Chat log entry n" + no_c},
        {{entry("a", crdt::CrdtMap{{"m", "x"}})}, "Chat log entry a" + no_c},
        {{entry("ok", with_c(now_ms)), entry("first", with_c("x")), entry("second", crdt::CrdtMap{})},
         "Chat log entry first" + no_c},
    };
    for (const auto& c : cases) {
        auto r = check_chat_log_entries(c.entries, fixed_now);
        EXPECT_EQ(r ? std::string() : r.error().message, c.error);
        if (!r) EXPECT_EQ(r.error().error_type, ZorbinErrorType::OtherError);
    }
}

// All entries of one call are measured against the same instant, so the clock must not be read
// again per entry.
TEST(ChatLog, ClockReadOnce) {
    int reads = 0;
    // The comma operator counts the read and then yields the fixed time.
    auto clock = [&] { return ++reads, now_ms; };
    ASSERT_TRUE(check_chat_log_entries({entry("a", with_c(now_ms)), entry("b", with_c(now_ms))}, clock));
    EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace velvary::zorbin
