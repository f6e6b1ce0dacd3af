/*
 * Tests four helpers: the millisecond clock, the check on creation times, the random string
 * generator and the truncation at character boundaries. The tests share no state, so they can run
 * in any order. Limits are checked against a fixed time passed in as now; only the clock test and
 * two closing checks read the real clock.
 */
#include "velvary/zorbin/utils.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace velvary::zorbin {
namespace {

TEST(Utils, NowMillisFollowsTheSystemClock) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The comparisons below include equality because all three readings can fall in the same
    // millisecond.
    auto now = now_millis();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(Utils, CreatedAtMustNotLieInTheFuture) {
    const std::int64_t now = 1'700'000'000'000;
    struct Case {
        std::int64_t created_at;
        std::int64_t tolerance;
        bool ok;
    };
    // The limit itself passes: with a tolerance of 5000, now + 5000 is accepted and now + 5001 is
    // not. In the last row now plus the tolerance exceeds the range of int64_t, and the check must
    // still accept.
    const Case cases[] = {
        {now, 0, true},
        {now + 1, 0, false},
        {now + 5000, 5000, true},
        {now + 5001, 5000, false},
        {0, 0, true},
        {-1'000, 0, true},
        {INT64_MAX, INT64_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created_at);
        auto r = check_created_at_not_in_future(c.created_at, c.tolerance, now);
        EXPECT_EQ(r.has_value(), c.ok);
    }
    auto r = check_created_at_not_in_future(now + 1, 0, now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Commit CreatedAt timestamp must lie in the past. Check your clock. Timestamp now: 1700000000000 "
              "CreatedAt is: 1700000000001");
    EXPECT_EQ(r.error().error_type, ZorbinErrorType::OtherError);

    // Against the real clock: an hour ahead fails, an hour back passes.
    EXPECT_FALSE(check_created_at_not_in_future(now_millis() + 3'600'000, 0).has_value());
    EXPECT_TRUE(check_created_at_not_in_future(now_millis() - 3'600'000, 0).has_value());
}

TEST(Utils, RandomStringUsesLowerCaseLettersAndDigits) {
    EXPECT_EQ(random_string(0), "");
    std::set<std::string> seen;
    std::set<char> chars;
    for (int i = 0; i < 200; ++i) {
        auto s = random_string(10);
        ASSERT_EQ(s.size(), 10u);
        for (char c : s) {
            ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << s;
            chars.insert(c);
        }
        seen.insert(s);
    }
    // The set drops repeats, so a size of 200 means that all strings differ.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(chars.size(), 36u);  // 2000 draws reach every one of the 36 characters
    EXPECT_EQ(random_string(1000).size(), 1000u);
}

TEST(Utils, TruncateKeepsWholeCharacters) {
    // The literal is split because the b would otherwise be read as another hex digit of the \xb1
    // escape.
    const std::string text = "a\xc3\xb1" "b";  // a, ñ, b: 4 bytes
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view expected;
    };
    // n counts bytes: 2 would cut ñ in half, so only a is left, while 3 takes in both of its
    // bytes.
    const Case cases[] = {
        {text, 2, "a"},
        {text, 3, "a\xc3\xb1"},
        {text, 4, text},
        {text, 10, text},
        {text, 0, ""},
        {"", 0, ""},
        {"\xe2\x82\xac", 2, ""},  // the euro sign takes three bytes
        {"\xf0\x9f\x98\x80x", 4, "\xf0\x9f\x98\x80"},
        {"abc", 1, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(truncate_to_char_boundary(c.text, c.n), c.expected);
    }
}

}  // namespace
}  // namespace velvary::zorbin
