/*
 * Checks the JSON writers against exact text: string escaping, number formatting, compact output
 * and output with sorted keys. The writers append to a caller's string, so several tests start
 * with text already in it and expect that text to survive. Number and value cases also go through
 * parse, which ties the written form to what the reader accepts. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

TEST(JsonWrite, EscapedString) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The text holding a zero byte is given its length, 4, because construction from a bare
    // literal would stop at that byte. Bytes from 0x7f upward and the slash are expected
    // unescaped.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f\x0b", 4), "\"\\u0000\\u0001\\u001f\\u000b\""},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
        {"C:\\games\\x", "\"C:\\\\games\\\\x\""},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        write_escaped_json_string(out, c.text);
        EXPECT_EQ(out, "<" + c.written) << c.text;
    }
}

// Every byte on its own, then between plain runs, at either end and back to
// back: each control byte has one form, every other byte but `"` and `\` is
// copied unchanged.
TEST(JsonWrite, EscapedStringEveryByte) {
    const char* const control[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        // The choice is made on the int, which stays in 0 to 255. Where char is signed, the
        // converted byte is negative from 128 up, and a test such as byte < 0x20 would wrongly
        // count it as a control character.
        std::string form = b < 0x20 ? control[b] : b == '"' ? "\\\"" : b == '\\' ? "\\\\" : std::string(1, byte);
        const std::string alone(1, byte);
        // The same byte is placed alone, inside a run, first, last, tripled, beside block
        // boundaries and forty times over. Mistakes in copying the plain stretch before or after
        // an escape show up in different placements.
        const struct {
            std::string text;
            std::string written;
        } cases[] = {
            {alone, "\"" + form + "\""},
            {"run " + alone + " run", "\"run " + form + " run\""},
            {alone + "tail", "\"" + form + "tail\""},
            {"head" + alone, "\"head" + form + "\""},
            {alone + alone + alone, "\"" + form + form + form + "\""},
            // Long enough that whole blocks of sixteen are judged at once, the byte at either end of one.
            {std::string(15, 'x') + alone + std::string(16, 'y'), "\"" + std::string(15, 'x') + form + std::string(16, 'y') + "\""},
            {std::string(16, 'x') + alone + std::string(15, 'y'), "\"" + std::string(16, 'x') + form + std::string(15, 'y') + "\""},
            {std::string(40, alone[0]), "\"" + [&] {
                 // The expected text grows with the escape: forty zero bytes become 40 * 6 = 240
                 // characters between the quotes, while forty letters stay 40.
                 std::string all;
                 for (int i = 0; i < 40; ++i) all += form;
                 return all;
             }() + "\""},
        };
        for (const auto& c : cases) {
            std::string out = "<kept>";
            write_escaped_json_string(out, c.text);
            EXPECT_EQ(out, "<kept>" + c.written) << "byte " << b;
        }
    }
}

// A long text of runs and escapes written into a string that already holds
// text: nothing before it moves, nothing is cut.
TEST(JsonWrite, EscapedStringLongMixedText) {
    std::string text;
    std::string expected = "\"";
    // Each round adds two quotes to escape, a two-byte character to copy as it is and a control
    // byte to expand, so the output outgrows the input and the initial 100 characters many times
    // over.
    for (int i = 0; i < 2000; ++i) {
        text += "\"#1a1a1a\",null,\xc3\xa9\x01";
        expected += "\\\"#1a1a1a\\\",null,\xc3\xa9\\u0001";
    }
    expected += "\"";
    std::string out(100, 'x');
    write_escaped_json_string(out, text);
    EXPECT_EQ(out, std::string(100, 'x') + expected);
    // A second write into the same string must add just the two quotes of an empty text after
    // everything already there.
    write_escaped_json_string(out, "");
    EXPECT_EQ(out, std::string(100, 'x') + expected + "\"\"");
}

// Each value has three spellings. The written form is JSON and keeps a fraction or exponent, so
// 3.0 does not turn into an integer. The plain form drops ".0" and spells out exponents: 1e16
// becomes 10000000000000000. The described form is the plain one with ".0" put back on whole
// numbers.
TEST(JsonWrite, Floats) {
    struct Case {
        double value;
        std::string_view written;
        std::string_view plain;
        std::string_view described;
    };
    const Case cases[] = {
        {0.0, "0.0", "0", "0.0"},
        {-0.0, "-0.0", "-0", "-0.0"},
        {1.0, "1.0", "1", "1.0"},
        {3.0, "3.0", "3", "3.0"},
        {-1.0, "-1.0", "-1", "-1.0"},
        {2.5, "2.5", "2.5", "2.5"},
        {40.0, "40.0", "40", "40.0"},
        {2000.0, "2000.0", "2000", "2000.0"},
        {0.1, "0.1", "0.1", "0.1"},
        {0.00001, "0.00001", "0.00001", "0.00001"},
        {0.000001, "1e-6", "0.000001", "0.000001"},
        {1.5e-7, "1.5e-7", "0.00000015", "0.00000015"},
        {123.456, "123.456", "123.456", "123.456"},
        {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
        {1.5e15, "1500000000000000.0", "1500000000000000", "1500000000000000.0"},
        {1e16, "1e+16", "10000000000000000", "10000000000000000.0"},
        {1.25e16, "1.25e+16", "12500000000000000", "12500000000000000.0"},
        {1e20, "1e+20", "100000000000000000000", "100000000000000000000.0"},
        {-1.5e300, "-1.5e+300", "", ""},
        {1.7976931348623157e308, "1.7976931348623157e+308", "", ""},
        {5e-324, "5e-324", "", ""},
        {std::numeric_limits<double>::infinity(), "null", "inf", "inf"},
        {-std::numeric_limits<double>::infinity(), "null", "-inf", "-inf"},
        {std::nan(""), "null", "NaN", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.written);
        std::string out = "x";
        write_f64(out, c.value);
        EXPECT_EQ(out.substr(1), c.written);
        EXPECT_EQ(out[0], 'x');
        // An empty plain text marks a row whose long expansion is not spelled out, so both
        // expanded forms are skipped for it.
        if (!c.plain.empty()) {
            EXPECT_EQ(format_f64_plain(c.value), c.plain) << c.written;
            EXPECT_EQ(describe_float(c.value), c.described) << c.written;
        }
        // JSON has no infinity or NaN and the written column holds "null" for them, but a
        // description still names the value, so the expectation switches to the plain column, such
        // as "inf".
        EXPECT_EQ(describe_float(c.value, FloatForm::written),
                  std::isfinite(c.value) ? c.written : c.plain);
    }
    // 1e300 without an exponent is a 1 followed by 300 zeros, 301 characters.
    EXPECT_EQ(format_f64_plain(1e300).size(), 301u);
}

TEST(JsonWrite, ShortestDigitsReadBack) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the sample is really
    // 9007199254740992. The last two are the smallest normal and the smallest subnormal double.
    const double samples[] = {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0e10, 123456.789e-20, 9007199254740993.0,
                              std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min()};
    for (double d : samples) {
        auto back = parse(format_f64(d));
        ASSERT_TRUE(back) << format_f64(d);
        EXPECT_EQ(back->as_f64(), d) << format_f64(d);
        auto plain = parse(format_f64_plain(d));
        ASSERT_TRUE(plain);
        // The plain form of a whole number has no fraction and reads back as an unsigned integer,
        // so that result is converted to double before comparing.
        EXPECT_EQ(plain->kind() == Kind::floating ? plain->as_f64() : static_cast<double>(plain->as_u64()), d);
    }
    EXPECT_EQ(format_f64(0.1 + 0.2), "0.30000000000000004");
}

// Plain writing keeps member order and repeated keys. Sorting works at every depth and keeps the
// last value of a repeated key: b:1, a:2, b:3 becomes a:2, b:3.
TEST(JsonWrite, CompactValues) {
    struct Case {
        std::string_view text;
        std::string_view written;
        std::string_view sorted;
    };
    const Case cases[] = {
        {" [ 1 , -2 , 2.50 , 2e3 , true , false , null , \"s\" ] ", "[1,-2,2.5,2000.0,true,false,null,\"s\"]",
         "[1,-2,2.5,2000.0,true,false,null,\"s\"]"},
        {R"({"b":1,"a":2})", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"({"z":[{"y":1,"x":{"d":0,"c":0}}],"a":{}})", R"({"z":[{"y":1,"x":{"d":0,"c":0}}],"a":{}})",
         R"({"a":{},"z":[{"x":{"c":0,"d":0},"y":1}]})"},
        // byte order: upper case before lower case, ASCII before multi-byte
        {"{\"\xc3\xa9\":1,\"e\":2,\"E\":3,\"\":4}", "{\"\xc3\xa9\":1,\"e\":2,\"E\":3,\"\":4}",
         "{\"\":4,\"E\":3,\"e\":2,\"\xc3\xa9\":1}"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
        {"[]", "[]", "[]"},
        {"{}", "{}", "{}"},
        {R"("\u001f/\u00e9")", "\"\\u001f/\xc3\xa9\"", "\"\\u001f/\xc3\xa9\""},
        {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(to_string(*v), c.written);
        std::string out;
        // Sorting while writing and sorting the tree first are separate routes, and both must give
        // the same text.
        write_sorted_keys(out, *v);
        EXPECT_EQ(out, c.sorted);
        EXPECT_EQ(to_string(sort_keys(*v)), c.sorted);
    }
}

TEST(JsonWrite, DeepValuesWriteWithoutRecursion) {
    const std::size_t depth = 50'000;  // two levels each
    Value v(Array{});
    for (std::size_t i = 0; i < depth; ++i) {
        Object o;
        o.emplace_back("k", std::move(v));
        Array a;
        a.emplace_back(std::move(o));
        v = Value(std::move(a));
    }
    const std::string text = to_string(v);
    // Each round wraps the value in six characters before it and two after it, and the innermost
    // empty array adds two: 50,000 * 8 + 2 = 400,002.
    EXPECT_EQ(text.size(), depth * 8 + 2);
    EXPECT_EQ(text.substr(0, 9), "[{\"k\":[{\"");
    std::string out;
    write_sorted_keys(out, v);
    // Every object here has a single key, so sorting must leave the text unchanged.
    EXPECT_EQ(out, text);
}
