/*
 * Exercises LensTransform without a registry: parsing it from JSON, writing it back in normalised
 * form and running it in both directions, along with the value conversions behind the convert op.
 * A transform that is malformed fails in parse with an error message, whereas one that does not
 * apply to a given input yields an empty optional. The apply tests build their transforms through
 * T and compare results as text through show.
 */
#include "velvary/zorbin/lens.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

json::Value J(std::string_view text) { return json::parse(text).value(); }

// A refused transform is recorded as a test failure together with its message, and a default
// LensTransform is returned, so the remaining cases still run.
LensTransform T(std::string_view text) {
    auto t = LensTransform::parse(J(text));
    EXPECT_TRUE(t.has_value()) << text << ": " << (t ? "" : t.error().message);
    return t ? *t : LensTransform{};
}

// The word none cannot be mistaken for a JSON string, because a string is printed with its quotes.
std::string show(const std::optional<json::Value>& v) { return v ? json::to_string(*v) : "none"; }

const std::string kString = ontology_url("/datatypes/string");
const std::string kInteger = ontology_url("/datatypes/integer");
const std::string kFloat = ontology_url("/datatypes/float");
const std::string kBoolean = ontology_url("/datatypes/boolean");

// Messages are compared in full, so a change of wording fails here too.
TEST(LensTransformParse, Refusals) {
    struct Case {
        std::string text;
        std::string_view message;
    };
    // The order of checks shows in the cases with two mistakes. The op name comes first, so
    // "Rename" with a stray field reports the op. Stray fields come next, the lowest name first:
    // "b" is reported although "z" is written before it. A missing `to` is reported before a bad
    // `from`.
    const Case cases[] = {
        {R"([])", "A lens transform must be a JSON object"},
        {R"("rename")", "A lens transform must be a JSON object"},
        {R"({})", "A lens transform needs a string `op`"},
        {R"({"op":5})", "A lens transform needs a string `op`"},
        {R"({"op":"RENAME"})", "Unknown lens op: 'RENAME'"},
        {R"({"op":"Rename","zz":1})", "Unknown lens op: 'Rename'"},
        {R"({"op":"rename","from":"x"})", "Unknown field 'from' in lens op 'rename'"},
        {R"({"op":"wrap","z":1,"b":2})", "Unknown field 'b' in lens op 'wrap'"},
        {R"({"op":"head","values":{}})", "Unknown field 'values' in lens op 'head'"},
        {R"({"op":"map","to":"x","values":{}})", "Unknown field 'to' in lens op 'map'"},
        {R"({"op":"map"})", "Lens op 'map' needs an object `values`"},
        {R"({"op":"map","values":[]})", "Lens op 'map' needs an object `values`"},
        {R"({"op":"map","values":{"a":"b","c":1}})", "Lens op 'map' values must map strings to strings"},
        {R"({"op":"convert"})", "Lens op 'convert' needs a `to` datatype"},
        {R"({"op":"convert","to":5})", "Lens op 'convert' `to` must be a string"},
        {R"({"op":"convert","to":"https://zorbin.example/datatypes/nope"})",
         "Unknown datatype: 'https://zorbin.example/datatypes/nope'"},
        {R"({"op":"convert","to":")" + kString + R"(","from":"x"})", "Unknown datatype: 'x'"},
        {R"({"op":"convert","to":")" + kString + R"(","from":true})", "Lens op 'convert' `from` must be a string"},
        {R"({"op":"convert","from":"x"})", "Lens op 'convert' needs a `to` datatype"},
        {R"({"op":"convert","values":{}})", "Unknown field 'values' in lens op 'convert'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = LensTransform::parse(J(c.text));
        // Leaves the test at once if the transform was accepted, because there would be no error
        // to read below.
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().message, c.message);
        EXPECT_EQ(t.error().error_type, ZorbinErrorType::OtherError);
    }
}

// Output has a fixed field order with op first, whatever the order of the input. Map keys are
// sorted and a repeated key keeps its last value, so b ends as "3". A `from` that was not given is
// left out.
TEST(LensTransformParse, NormalisedJson) {
    struct Case {
        std::string text;
        std::string normalised;
    };
    const Case cases[] = {
        {R"({"op":"rename"})", R"({"op":"rename"})"},
        {R"({"op":"map","values":{}})", R"({"op":"map","values":{}})"},
        {R"({"values":{"b":"1","a":"2","b":"3"},"op":"map"})", R"({"op":"map","values":{"a":"2","b":"3"}})"},
        {R"({"op":"convert","to":")" + kInteger + R"("})", R"({"op":"convert","to":")" + kInteger + R"("})"},
        {R"({"from":")" + kString + R"(","op":"convert","to":")" + kFloat + R"("})",
         R"({"op":"convert","to":")" + kFloat + R"(","from":")" + kString + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::to_string(T(c.text).to_json()), c.normalised);
    }
}

TEST(LensTransformApply, BothDirections) {
    struct Case {
        std::string transform;
        std::string_view input;
        std::string_view forward;
        // The result of apply_inverse on the same input, not on the forward result.
        std::string_view backward;
    };
    // With no `from`, the backward direction gives text as well, so 3 becomes "3" both ways.
    const std::string to_string = R"({"op":"convert","to":")" + kString + R"("})";
    // Here `from` names the backward target: 42 becomes "42" going back. Forward, the text " 42 "
    // becomes 42, but a number that is already 42 gives none.
    const std::string int_from_string = R"({"op":"convert","to":")" + kInteger + R"(","from":")" + kString + R"("})";
    // Wrap takes scalars only, and its inverse needs exactly one element. Head keeps the first
    // element, so its inverse cannot restore the rest: [7,8] gives 7, and 7 would come back as
    // [7]. Map passes on strings it has no entry for and works on the direct elements of an array,
    // leaving numbers and inner arrays as they are, but a bare number gives none.
    const Case cases[] = {
        {R"({"op":"rename"})", R"({"a":[1]})", R"({"a":[1]})", R"({"a":[1]})"},
        {R"({"op":"rename"})", "null", "null", "null"},
        {R"({"op":"wrap"})", "5", "[5]", "none"},
        {R"({"op":"wrap"})", R"("x")", R"(["x"])", "none"},
        {R"({"op":"wrap"})", "true", "[true]", "none"},
        {R"({"op":"wrap"})", "null", "none", "none"},
        {R"({"op":"wrap"})", "[1]", "none", "1"},
        {R"({"op":"wrap"})", "[1,2]", "none", "none"},
        {R"({"op":"wrap"})", "{}", "none", "none"},
        {R"({"op":"head"})", "[]", "none", "none"},
        {R"({"op":"head"})", "[7,8]", "7", "none"},
        {R"({"op":"head"})", R"("x")", "none", R"(["x"])"},
        {R"({"op":"map","values":{"a":"A","b":"B"}})", R"("a")", R"("A")", R"("a")"},
        {R"({"op":"map","values":{"a":"A","b":"B"}})", R"("A")", R"("A")", R"("a")"},
        {R"({"op":"map","values":{"a":"A","b":"B"}})", R"(["a","z",3,["a"]])", R"(["A","z",3,["a"]])",
         R"(["a","z",3,["a"]])"},
        {R"({"op":"map","values":{"a":"A","b":"B"}})", "3", "none", "none"},
        {R"({"op":"map","values":{"a":"X","b":"X"}})", R"("a")", R"("X")", "none"},
        {R"({"op":"map","values":{"a":"X","b":"X"}})", R"("z")", R"("z")", "none"},
        {R"({"op":"map","values":{}})", R"("z")", R"("z")", R"("z")"},
        {to_string, "2.5", R"("2.5")", R"("2.5")"},
        {to_string, "3", R"("3")", R"("3")"},
        {to_string, "true", R"("true")", R"("true")"},
        {to_string, "[1]", "none", "none"},
        {int_from_string, R"(" 42 ")", "42", R"(" 42 ")"},
        {int_from_string, "42", "none", R"("42")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transform + " on " + std::string(c.input));
        LensTransform t = T(c.transform);
        EXPECT_EQ(show(t.apply(J(c.input))), c.forward);
        EXPECT_EQ(show(t.apply_inverse(J(c.input))), c.backward);
    }
    // Both "a" and "b" lead to "X", so there is no single way back, and the inverse gives none
    // even for strings outside the map. An empty map has no such clash.
    EXPECT_FALSE(T(R"({"op":"map","values":{"a":"X","b":"X"}})").is_invertible());
    EXPECT_TRUE(T(R"({"op":"map","values":{}})").is_invertible());
}

// Conversion starts from text for each target except string, which also takes numbers and
// booleans. Numbers pass through a double on the way to text, so 9007199254740993 comes out as
// 9007199254740992.
TEST(LensTransformApply, Conversions) {
    struct Case {
        std::string_view input;
        const std::string& target;
        std::string_view output;
    };
    // Text is not converted to a timestamp, even when it is all digits.
    const std::string kTimestamp = ontology_url("/datatypes/timestamp");
    // Text is passed on as a date without a calendar check, so month 99 is accepted.
    const std::string kDate = ontology_url("/datatypes/date");
    const std::string kJson = ontology_url("/datatypes/json");
    // A datatype the library does not know gives no value here, while LensTransform::parse reports
    // it as an error.
    const std::string kUnknown = "https://other.example/t";
    // Integer text is trimmed, Unicode spaces included, and may hold a minus sign and digits only.
    // Its size must stay below 2^53, so 9007199254740992 is refused. Float text needs digits on
    // both sides of a point and after an exponent sign; 1e400 overflows to none, while 1e-400
    // shrinks to 0. Boolean text ignores case and outer spaces, and string keeps its spaces.
    const Case cases[] = {
        {R"(" 42 ")", kInteger, "42"},
        {"\"\\u3000\\u00a042\\n\"", kInteger, "42"},
        {R"("-0")", kInteger, "0"},
        {R"("-9007199254740991")", kInteger, "-9007199254740991"},
        {R"("9007199254740992")", kInteger, "none"},
        {R"("99999999999999999999")", kInteger, "none"},
        {R"("+5")", kInteger, "none"},
        {R"("4.0")", kInteger, "none"},
        {R"("-")", kInteger, "none"},
        {R"("")", kInteger, "none"},
        {"42", kInteger, "none"},
        {R"("1e5")", kFloat, "100000"},
        {R"("2.50")", kFloat, "2.5"},
        {R"(" -1.5E-2 ")", kFloat, "-0.015"},
        {R"("1e400")", kFloat, "none"},
        {R"("1e-400")", kFloat, "0"},
        {R"("1.")", kFloat, "none"},
        {R"(".5")", kFloat, "none"},
        {R"("1e")", kFloat, "none"},
        {R"("+1")", kFloat, "none"},
        {R"("inf")", kFloat, "none"},
        {R"("1e20")", kFloat, "1e+20"},
        {R"(" TRUE ")", kBoolean, "true"},
        {R"("False")", kBoolean, "false"},
        {R"("yes")", kBoolean, "none"},
        {"true", kBoolean, "none"},
        {R"(" x ")", kString, R"(" x ")"},
        {R"("2024-99-99")", kDate, R"("2024-99-99")"},
        {R"("5")", kTimestamp, "none"},
        {R"("5")", kJson, "none"},
        {R"("5")", kUnknown, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.target);
        EXPECT_EQ(show(convert_json_value(J(c.input), c.target)), c.output);
    }
    // Numbers toward text: whole values in digits below 10^21, others in plain decimals.
    EXPECT_EQ(show(convert_json_value(J("9007199254740993"), kString)), R"("9007199254740992")");
    // Whole values are written without a fraction, and negative zero loses its sign.
    EXPECT_EQ(show(convert_json_value(J("-3.0"), kString)), R"("-3")");
    EXPECT_EQ(show(convert_json_value(J("-0.0"), kString)), R"("0")");
    EXPECT_EQ(show(convert_json_value(J("1e20"), kString)), R"("100000000000000000000")");
    EXPECT_EQ(show(convert_json_value(J("1e21"), kString)), R"("1000000000000000000000")");
    // Small values are written out in full too, never with an exponent.
    EXPECT_EQ(show(convert_json_value(J("1e-7"), kString)), R"("0.0000001")");

    EXPECT_EQ(show(json_number_from_f64(3.0)), "3");
    EXPECT_EQ(show(json_number_from_f64(-3.0)), "-3");
    // Whole doubles become JSON integers only below 2^53. This one is exactly 2^53 and stays a
    // float, which the trailing .0 shows.
    EXPECT_EQ(show(json_number_from_f64(9007199254740992.0)), "9007199254740992.0");
    EXPECT_EQ(show(json_number_from_f64(0.5)), "0.5");
    // JSON has no form for NaN or infinity, so no value is returned.
    EXPECT_EQ(show(json_number_from_f64(std::nan(""))), "none");
    EXPECT_EQ(show(json_number_from_f64(-HUGE_VAL)), "none");
    EXPECT_EQ(show(wrap_json_value(J("1.5"))), "[1.5]");
}

}  // namespace
}  // namespace velvary::zorbin
