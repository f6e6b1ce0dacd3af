/*
 * Pins what parse accepts, which value it builds and which message and position it gives on
 * refusal. Tables cover numbers, syntax errors, escapes and whitespace, and further tests cover
 * repeated keys and the nesting budget. The last test mutates a seed text and holds parse,
 * Scanner::skip_value and to_string against each other, so a change in one that the others don't
 * follow shows up there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

namespace {

// Unexpected success is returned as text too, so a case that should fail shows the parsed value in
// the mismatch.
std::string error_text(std::string_view text, ParseOptions options = {}) {
    auto v = parse(text, options);
    if (v) return "parsed: " + to_string(*v);
    return v.error().text();
}

}  // namespace

TEST(JsonParse, NumberKinds) {
    struct Case {
        std::string_view text;
        Kind kind;
        std::string written;
    };
    // A plain integer is unsigned, a negative one signed, and one outside 64 bits falls back to
    // floating: 18446744073709551615 is the last unsigned value. A point or exponent makes a
    // number floating even when it is whole, and "-0" is floating because an integer can't hold
    // the sign. Underflow such as 1e-400 gives zero without an error. 9007199254740993 is 2^53 +
    // 1: exact as an integer, but with ".0" it is a tie that rounds to the even 9007199254740992.
    const Case cases[] = {
        {"0", Kind::unsigned_int, "0"},
        {"42", Kind::unsigned_int, "42"},
        {"18446744073709551615", Kind::unsigned_int, "18446744073709551615"},
        {"18446744073709551616", Kind::floating, "1.8446744073709552e+19"},
        {"-1", Kind::signed_int, "-1"},
        {"-9223372036854775808", Kind::signed_int, "-9223372036854775808"},
        {"-9223372036854775809", Kind::floating, "-9.223372036854776e+18"},
        {"-0", Kind::floating, "-0.0"},
        {"0.0", Kind::floating, "0.0"},
        {"-0.0", Kind::floating, "-0.0"},
        {"1.0", Kind::floating, "1.0"},
        {"40.0", Kind::floating, "40.0"},
        {"2e3", Kind::floating, "2000.0"},
        {"2E+3", Kind::floating, "2000.0"},
        {"2.50", Kind::floating, "2.5"},
        {"1e-7", Kind::floating, "1e-7"},
        {"0.1", Kind::floating, "0.1"},
        {"1e-400", Kind::floating, "0.0"},
        {"-1e-400", Kind::floating, "-0.0"},
        {"4.9e-324", Kind::floating, "5e-324"},
        {"1.7976931348623157e308", Kind::floating, "1.7976931348623157e+308"},
        // correctly rounded: the halfway case between two doubles
        {"9007199254740993", Kind::unsigned_int, "9007199254740993"},
        {"9007199254740993.0", Kind::floating, "9007199254740992.0"},
        {"123456789012345678901234567890", Kind::floating, "1.2345678901234568e+29"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        // This must stop the test on failure, because the lines below dereference v.
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(to_string(*v), c.written) << c.text;
    }
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign survived.
    EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
    // The magnitude 2^63 doesn't fit a signed 64-bit integer, so the digits can't be read as a
    // positive one and then negated.
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, SyntaxErrorsWithPositions) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"  }", "expected value at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"{\n  \"a\": [1,\n  2,,]\n}", "expected value at line 3 column 5"},
        {"[1,\r\n  x]", "expected value at line 2 column 3"},
        // a vertical tab or form feed is no whitespace
        {"\v1", "expected value at line 1 column 1"},
        {"[1,\f2]", "expected value at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.error) << "input: " << c.text;
}

TEST(JsonParse, ErrorCategories) {
    struct Case {
        std::string_view text;
        Category category;
    };
    // A number out of range counts as a syntax error, although its spelling is well formed.
    const Case cases[] = {
        {"", Category::eof},           {"[1", Category::eof},         {"\"ab", Category::eof},
        {"{\"a\":", Category::eof},    {"x", Category::syntax},       {"[1,]", Category::syntax},
        {"1 x", Category::syntax},     {"1e999", Category::syntax},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().category, c.category) << c.text;
    }
}

TEST(JsonParse, WhitespaceIsTheFourCharacters) {
    auto v = parse(" \t\r\n{ \"a\" :\t[ 1 ,\r\n2 ] }\n\n ");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(to_string(*v), "{\"a\":[1,2]}");
}

TEST(JsonParse, StringEscapesDecoded) {
    struct Case {
        std::string_view text;
        std::string decoded;
    };
    // The raw literals hand the backslashes to the parser. The pair d83d de00 is joined into one
    // character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8. A raw 0x7f is
    // accepted, since only bytes below 0x20 must be escaped.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("q\"b\\s\/")", "q\"b\\s/"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("pa\u0075se")", "pause"},
        {R"("\u00e9")", "\xc3\xa9"},
        {R"("\u20AC")", "\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        ASSERT_TRUE(v->is_string());
        EXPECT_EQ(v->as_string(), c.decoded) << c.text;
    }
}

TEST(JsonParse, ObjectsKeepOrderAndRepeatedKeys) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].first, "b");
    EXPECT_EQ(o[1].first, "a");
    EXPECT_EQ(o[2].first, "b");
    // The object stores both "b" members, and find returns the later one, 3 and not 1.
    EXPECT_EQ(v->find("b")->as_u64(), 3u);
    EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonParse, NestingBudget) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Of the default budget of 128, a text may use 127 levels; the bracket that would take the
    // last unit is refused, at its own column.
    EXPECT_TRUE(parse(nested(127)));
    EXPECT_EQ(error_text(nested(128)), "recursion limit exceeded at line 1 column 128");
    // the budget is given back when a container closes
    std::string wide;
    // Each element reaches depth 127 together with the outer array: 1 + 1 + 125. If closing gave
    // no units back, the second of the 300 siblings would already fail. The final 1 is there
    // because a trailing comma is refused.
    for (int i = 0; i < 300; ++i) wide.append("[").append(nested(125)).append("],");
    EXPECT_TRUE(parse("[" + wide + "1]"));
    // With a budget of 3 the two objects fit and the array at column 11 is the third level.
    // Scalars cost nothing, so a budget of 0 still reads "5".
    EXPECT_EQ(error_text(R"({"a":{"b":[]}})", ParseOptions{3}), "recursion limit exceeded at line 1 column 11");
    EXPECT_TRUE(parse(R"({"a":{"b":1}})", ParseOptions{3}));
    EXPECT_TRUE(parse("5", ParseOptions{0}));
}

TEST(JsonParse, MillionDeepIsRefusedWithoutCrash) {
    const std::string deep(1'000'000, '[');
    // The brackets are never closed, yet the limit is reported and not the end of input, because
    // parsing stops at the 128th.
    EXPECT_EQ(error_text(deep), "recursion limit exceeded at line 1 column 128");
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 1'000'000; ++i) s += "{\"a\":";
        return s;
    }();
    // Each level takes 5 bytes, so the 128th brace stands at 127 * 5 + 1 = 636.
    EXPECT_EQ(error_text(deep_objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonParse, MutatedTextsAgreeAcrossReadSkipAndWrite) {
    // Every text the parser takes must also be skipped to the same place, and
    // written back into a text that parses to the same value.
    const std::string seed =
        R"( {"a": [1, -2, 3.5e-3, true, false, null, "x\u00e9\n\"", {"b": {}}, []], "c": "\ud83d\ude00", "d": -0} )";
    const std::string alphabet = "{}[],:\"\\ 0123456789.eE+-tfnulrasx\n\t";
    // A fixed start value makes each run try the same texts, so a failure can be repeated.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, and the callers take small
        // remainders, so they are dropped.
        return state >> 8;
    };
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // At most three edits are made, so the text can't shrink to nothing and the remainder
            // has no zero divisor.
            const std::size_t at = next() % text.size();
            const char c = alphabet[next() % alphabet.size()];
            switch (next() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                default: text.erase(at, 1);
            }
        }
        auto v = parse(text);
        Scanner skipper(text);
        auto skipped = skipper.skip_value(Nesting::counted);
        // Nothing is asked of the skip when parse refuses, because the skipper is laxer: it takes
        // 1e999 and a lone surrogate, which parse does not.
        if (!v) continue;
        ++parsed;
        ASSERT_TRUE(skipped) << text << ": " << skipped.error().text();
        ASSERT_TRUE(skipper.finish()) << text;
        const std::string written = to_string(*v);
        auto again = parse(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(*again, *v) << text;
        // Comparing the texts as well catches what value equality can hide, such as 0.0 against
        // -0.0.
        EXPECT_EQ(to_string(*again), written);
    }
    // Keeps the test from passing emptily: more than 250 of the 5000 mutated texts must have got
    // as far as the comparisons.
    EXPECT_GT(parsed, 250);
}
