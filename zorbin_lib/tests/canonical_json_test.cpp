/*
 * Pins down the exact text that canonical_json_string and CanonicalJsonWriter produce: compact
 * JSON with sorted object keys and one spelling per number. Most checks go through canon, which
 * serializes a json::Value and hands back the text, with canon_text parsing JSON first so that a
 * row can be written as input and expected output. The failure cases and the last test drive the
 * writer step by step instead, because its call order and its late key checks can't be reached
 * from a finished value.
 */
#include "velvary/zorbin/canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velvary::zorbin {
namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
// After a failure the caller gets "<failed>", which is not valid JSON, so it matches no expected
// text and the test can carry on.
std::string canon(const json::Value& value) {
    auto text = canonical_json_string(value);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().text());
    return text ? *text : "<failed>";
}

std::string canon_text(std::string_view json_text) { return canon(json::parse(json_text).value()); }

TEST(CanonicalJson, ObjectsAreSortedAndCompact) {
    // The same two members inserted in opposite orders must give identical text, so insertion
    // order can't leak into the output.
    json::Object built_b_first{{"b", json::Value(1)}, {"a", json::Value(json::Array{true, json::Null{}, "x"})}};
    json::Object built_a_first{{"a", json::Value(json::Array{true, json::Null{}, "x"})}, {"b", json::Value(1)}};
    EXPECT_EQ(canon(json::Value(built_b_first)), R"({"a":[true,null,"x"],"b":1})");
    EXPECT_EQ(canon(json::Value(built_a_first)), R"({"a":[true,null,"x"],"b":1})");

    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({ "x" : {} })", R"({"x":{}})"},
        {R"({"z":{"y":[{"b":2,"a":1}],"x":null},"a":[[],{}]})", R"({"a":[[],{}],"z":{"x":null,"y":[{"a":1,"b":2}]}})"},
        // The later of two equal keys gives the value, the first its place.
        {R"({"k":1,"j":0,"k":2})", R"({"j":0,"k":2})"},
        // Sorted by characters, not by their escaped text: U+001F before "A".
        {R"({"A":1,"\u001f":2})", R"({"\u001f":2,"A":1})"},
        // U+1F600 (D83D DE00) sorts before U+FB01, unlike its UTF-8 bytes.
        {"{\"\xef\xac\x81\":1,\"\xf0\x9f\x98\x80\":2}", "{\"\xf0\x9f\x98\x80\":2,\"\xef\xac\x81\":1}"},
        {R"({"aa":1,"a":2,"b":3})", R"({"a":2,"aa":1,"b":3})"},
        // Upper case before lower case; a prefix before what continues it.
        {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
        {R"({"a!":1,"a":2})", R"({"a":2,"a!":1})"},
        {R"("\u001f\"\\\b\t\n\f\r/é")", "\"\\u001f\\\"\\\\\\b\\t\\n\\f\\r/\xc3\xa9\""},
        {"\"\x7f\"", "\"\x7f\""},
        {R"([ true , false , null ])", "[true,false,null]"},
    };
    for (const auto& c : cases) {
        // All rows share one EXPECT line, so the trace is what tells a reader which input failed.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(canon_text(c.input), c.expected);
    }
}

TEST(CanonicalJson, Numbers) {
    struct Case {
        json::Value value;
        std::string_view expected;
    };
    // Every number is printed as a double in its shortest round-trip form, integers included.
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so it comes out as
    // 9007199254740992; the uint64 maximum rounds to 2^64 and prints as 18446744073709552000.
    // Plain digits run up to 1e20 and down to 1e-6, while 1e21 and 1e-7 switch to an exponent.
    const Case cases[] = {
        {json::Value(1), "1"},
        {json::Value(1.0), "1"},
        {json::Value(-0.0), "0"},
        {json::Value(0.0), "0"},
        {json::Value(0.1), "0.1"},
        {json::Value(-1.5), "-1.5"},
        {json::Value(123.456), "123.456"},
        {json::Value(1e20), "100000000000000000000"},
        {json::Value(1e21), "1e+21"},
        {json::Value(1.2345678901234568e20), "123456789012345680000"},
        {json::Value(1.5e300), "1.5e+300"},
        {json::Value(1e-6), "0.000001"},
        {json::Value(1.25e-5), "0.0000125"},
        {json::Value(1e-7), "1e-7"},
        {json::Value(-1.234e-9), "-1.234e-9"},
        {json::Value(5e-324), "5e-324"},
        {json::Value(std::uint64_t{9007199254740993}), "9007199254740992"},
        {json::Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709552000"},
        {json::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854776000"},
        {json::Value(std::int64_t{-42}), "-42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(canon(c.value), c.expected);
    }
    // Numbers that arrive as text lose their source spelling too: 2.50 drops its trailing zero and
    // 1E2 becomes 100.
    EXPECT_EQ(canon_text("[1.0,2.50,1E2,-0]"), "[1,2.5,100,0]");
}

TEST(CanonicalJson, Failures) {
    // JSON has no spelling for NaN or the infinities. The bad number sits in an array inside an
    // object, so the error has to travel up through both levels.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        auto inner = canonical_json_string(json::Value(json::Object{{"a", json::Value(json::Array{json::Value(bad)})}}));
        ASSERT_FALSE(inner.has_value());
        EXPECT_EQ(inner.error().text(), "invalid float value");
    }

    // One writer takes all four calls with no object open, so a rejected call must not leave it in
    // a state that changes the next message.
    CanonicalJsonWriter stray;
    EXPECT_EQ(stray.begin_object_key().error().text(), "begin_object_key called before begin_object");
    EXPECT_EQ(stray.end_object_key().error().text(), "end_object_key called before begin_object");
    EXPECT_EQ(stray.end_object_value().error().text(), "end_object_value called before begin_object");
    EXPECT_EQ(stray.end_object().error().text(), "end_object called before begin_object");

    CanonicalJsonWriter number_key;
    number_key.begin_object();
    ASSERT_TRUE(number_key.begin_object_key());
    // 12 is valid JSON but not a string. end_object_key still succeeds, and the key is rejected
    // only when end_object_value completes the member.
    number_key.write_fragment("12");
    ASSERT_TRUE(number_key.end_object_key());
    number_key.write_fragment("true");
    EXPECT_EQ(number_key.end_object_value().error().text(), "invalid UTF-8 key");

    CanonicalJsonWriter broken_key;
    broken_key.begin_object();
    ASSERT_TRUE(broken_key.begin_object_key());
    // The key string is never closed. This too surfaces at end_object_value, with the same error
    // the parser gives for that text.
    broken_key.write_fragment("\"ab");
    ASSERT_TRUE(broken_key.end_object_key());
    auto broken = broken_key.end_object_value();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), json::parse("\"ab").error());
}

TEST(CanonicalJson, DrivenStepsMatchTheValueWalk) {
    CanonicalJsonWriter w;
    w.begin_object();
    // "sig" goes in before "items" but must come out after it, so the order can't be settled until
    // the object ends.
    ASSERT_TRUE(w.write_key("sig", json::Value("s")));
    ASSERT_TRUE(w.begin_object_key());
    w.write_string("items");
    ASSERT_TRUE(w.end_object_key());
    // Inside a hand-driven array the caller writes the opening bracket and the commas itself;
    // end_array supplies the closing bracket. Everything between end_object_key and
    // end_object_value forms the member's value.
    w.write_fragment("[");
    ASSERT_TRUE(w.write_value(json::Value(json::Object{{"z", json::Value(1)}, {"y", json::Value(2)}})));
    w.write_fragment(",");
    ASSERT_TRUE(w.write_value(json::Value(3)));
    w.end_array();
    ASSERT_TRUE(w.end_object_value());
    ASSERT_TRUE(w.end_object());
    EXPECT_EQ(w.output(), R"({"items":[{"y":2,"z":1},3],"sig":"s"})");
}

}  // namespace
}  // namespace velvary::zorbin
