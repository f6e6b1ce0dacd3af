/*
 * Pins the exact wording of the errors raised when a JSON value has the wrong type, range, length
 * or name. describe and describe_string render the offending value, expected_alternatives renders
 * the list of accepted names, and the error builders put these pieces into one sentence. The
 * errors come out without a position, which a reader adds later.
 */
#include <gtest/gtest.h>

#include <array>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

TEST(JsonDescribe, Values) {
    struct Case {
        Value value;
        std::string_view plain;
        std::string_view written;
    };
    // The two forms differ only for large floats: 1e16 is spelled out by default and keeps its
    // exponent in the written form. The largest unsigned 64-bit integer prints exactly, while the
    // double one above it, 2^64, shows its shortest digits padded with zeros. A float keeps ".0"
    // and the sign of zero, so it can't be mistaken for an integer.
    const Case cases[] = {
        {Value(), "null", "null"},
        {Value(true), "boolean `true`", "boolean `true`"},
        {Value(false), "boolean `false`", "boolean `false`"},
        {Value(4), "integer `4`", "integer `4`"},
        {Value(-1), "integer `-1`", "integer `-1`"},
        {Value(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`",
         "integer `18446744073709551615`"},
        {Value(2.5), "floating point `2.5`", "floating point `2.5`"},
        {Value(40.0), "floating point `40.0`", "floating point `40.0`"},
        {Value(-0.0), "floating point `-0.0`", "floating point `-0.0`"},
        {Value(1e16), "floating point `10000000000000000.0`", "floating point `1e+16`"},
        {Value(18446744073709551616.0), "floating point `18446744073709552000.0`",
         "floating point `1.8446744073709552e+19`"},
        {Value("x"), "string \"x\"", "string \"x\""},
        {Value(Array{}), "sequence", "sequence"},
        {Value(Object{}), "map", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(c.value), c.plain);
        EXPECT_EQ(describe(c.value, FloatForm::written), c.written);
    }
}

TEST(JsonDescribe, StringsEscapeQuotesBackslashesAndControls) {
    struct Case {
        std::string text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"pause", R"("pause")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\x", R"("C:\\x")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("\0", 1), R"("\0")"},
        {"\x1f\x7f", R"("\u{1f}\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},
        {"/'\xc3\xa9", "\"/'\xc3\xa9\""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_string(c.text), c.shown);
}

TEST(JsonDescribe, RefusalTexts) {
    EXPECT_EQ(invalid_type(Value(1.0), "u8").text(), "invalid type: floating point `1.0`, expected u8");
    EXPECT_EQ(invalid_type(Value(), "a string").text(), "invalid type: null, expected a string");
    EXPECT_EQ(invalid_type(Value("5"), "u8").text(), "invalid type: string \"5\", expected u8");
    EXPECT_EQ(invalid_type(Value(1e16), "u64", FloatForm::written).text(),
              "invalid type: floating point `1e+16`, expected u64");
    // 300 has the right kind but lies outside u8, so it is an invalid value; a float or a string
    // offered for u8 is an invalid type.
    EXPECT_EQ(invalid_value(Value(300), "u8").text(), "invalid value: integer `300`, expected u8");
    EXPECT_EQ(invalid_value(Value(-1), "u8").text(), "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(invalid_value(Value(Object{}), "map with a single key").text(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(invalid_length(3, "2 elements in sequence").text(), "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(missing_field("type").text(), "missing field `type`");
    EXPECT_EQ(duplicate_field("player_id").text(), "duplicate field `player_id`");
    // The missing position is what lets Scanner::locate fill one in.
    EXPECT_FALSE(missing_field("type").has_position());
    EXPECT_EQ(missing_field("type").category, Category::data);
}

TEST(JsonDescribe, Alternatives) {
    const std::array<std::string_view, 1> one{"only"};
    const std::array<std::string_view, 2> two{"party", "player"};
    const std::array<std::string_view, 4> four{"replay", "skip", "next_game", "quit"};
    // The wording depends on the count: one name stands alone, two are joined by "or", and the
    // list of four starts with "one of".
    EXPECT_EQ(expected_alternatives(one), "`only`");
    EXPECT_EQ(expected_alternatives(two), "`party` or `player`");
    EXPECT_EQ(expected_alternatives(four), "one of `replay`, `skip`, `next_game`, `quit`");
    EXPECT_EQ(unknown_variant("team", two).text(), "unknown variant `team`, expected `party` or `player`");
    EXPECT_EQ(unknown_variant("Skip", four).text(),
              "unknown variant `Skip`, expected one of `replay`, `skip`, `next_game`, `quit`");
    // 0xff can't occur in UTF-8 and 0xc3 lacks its second byte, so each becomes U+FFFD (ef bf bd)
    // and the message stays valid UTF-8. The complete pair c3 a9 below is kept.
    EXPECT_EQ(unknown_variant("a\xff\xc3", two).text(),
              "unknown variant `a\xef\xbf\xbd\xef\xbf\xbd`, expected `party` or `player`");
    EXPECT_EQ(unknown_variant("\xc3\xa9", one).text(), "unknown variant `\xc3\xa9`, expected `only`");
    const std::array<std::string_view, 4> command{"action", "instance", "expected_revision", "values"};
    EXPECT_EQ(unknown_field("extra", command).text(),
              "unknown field `extra`, expected one of `action`, `instance`, `expected_revision`, `values`");
}
