/*
 * Tests three layers of class constraints: reading them from a class resource, judging one JSON
 * value against one constraint, and checking a whole instance against the classes it names. The
 * table tests send JSON text through small helpers that reduce each outcome to one string. The
 * fixture instead stores classes in a MemoryStore and passes instances to check_class_constraints.
 * Error texts are compared word for word, so a changed message in the library also needs a change
 * here.
 */
#include "velvary/zorbin/class_constraints.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

// Takes the parse result without checking it, so pass only literals known to be valid JSON.
json::Value js(std::string_view text) { return json::parse(text).value(); }

// Success becomes the marker <ok>, which lets one table column hold both the expected errors and
// the accepted input.
std::string read_error(std::string_view constraints_json) {
    Resource c("https://example.test/classes/C");
    (void)c.set(property_url("constraints"), Value::json_value(js(constraints_json)));
    auto read = read_class_constraints(c);
    return read ? std::string("<ok>") : read.error().message;
}

// Returns "keyword: message" for the reported violation and "ok" when there is none, so a table
// row also pins which keyword was blamed.
std::string check(std::string_view constraint_json, std::string_view value_json) {
    auto c = read_constraint(js(constraint_json));
    // EXPECT is used because the ASSERT macros return void and cannot appear in a function that
    // returns a string.
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
    auto v = check_value_constraints(*c, js(value_json));
    return v ? v->keyword + ": " + v->message : std::string("ok");
}

TEST(ClassConstraints, ReadingRefusesMalformedConstraints) {
    // The unknown-keyword message lists the allowed keywords in exactly this order, so a new
    // keyword in the library must be added here at the same position.
    const std::string all = "enum, minimum, maximum, exclusiveMinimum, exclusiveMaximum, minLength, maxLength, "
                            "minItems, maxItems, pattern, class";
    struct Case {
        std::string json;
        std::string error;
    };
    // Lengths and counts are judged by how the number is written: 2.0 is refused although it is
    // whole. Keyword names are case-sensitive. In the row with two faults, `enum` is reported
    // although `pattern` comes first in the text, so the order of the input does not choose the
    // error.
    const Case cases[] = {
        {"[]", "`constraints` must be a JSON object, got []"},
        {R"({"p":{"minLength":2.0}})", "Invalid constraint for p: Constraint `minLength` must be a non-negative integer, got 2.0"},
        {R"({"p":{"minItems":-1}})", "Invalid constraint for p: Constraint `minItems` must be a non-negative integer, got -1"},
        {R"({"p":{"maxlength":3}})", "Invalid constraint for p: Unknown constraint keyword `maxlength`. Allowed: " + all},
        {R"({"p":{"pattern":1,"enum":2}})", "Invalid constraint for p: Constraint `enum` must be an array, got 2"},
        {R"({"p":{"minimum":"1"}})", "Invalid constraint for p: Constraint `minimum` must be a number, got \"1\""},
        {R"({"p":{"class":1}})", "Invalid constraint for p: Constraint `class` must be a string, got 1"},
        {R"({"p":3})", "Invalid constraint for p: A constraint must be a JSON object, got 3"},
        {R"({"p":{"minLength":0,"maxItems":12,"minimum":1.5,"class":"did:qv:x"}})", "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_error(c.json), c.error);
    }
    // Only the start is compared; the text after the colon describes the regex failure and is left
    // open.
    EXPECT_TRUE(read_error(R"({"p":{"pattern":"("}})").starts_with("Invalid constraint for p: Constraint `pattern` is not a valid regex: "));
}

TEST(ClassConstraints, ValueFormsAndKeys) {
    Resource c("https://example.test/classes/C");
    // A class without the property is a successful read holding an empty optional, which is
    // different from an error.
    EXPECT_FALSE(read_class_constraints(c).value().has_value());
    (void)c.set(property_url("constraints"), Value::string(R"({"did:qv:p":{"maxLength":3}})"));
    // Constraints may also be stored as a string that contains JSON; it is parsed like a JSON
    // value.
    auto read = read_class_constraints(c).value();
    ASSERT_TRUE(read.has_value());
    // The key was written as did:qv:p but is found as zorbin:p, so lookups have to use the zorbin:
    // form.
    EXPECT_TRUE(read->contains("zorbin:p"));
    (void)c.set(property_url("constraints"), Value::string("{"));
    EXPECT_TRUE(read_class_constraints(c).error().message.starts_with("`constraints` is not valid JSON: "));
    (void)c.set(property_url("constraints"), Value::integer(3));
    EXPECT_EQ(read_class_constraints(c).error().message, "`constraints` must be JSON, got 3");
    // Loading reports the same reason as reading, with the subject of the class put in front.
    EXPECT_EQ(load_class_constraints(c).error().message,
              "Invalid constraints on https://example.test/classes/C: `constraints` must be JSON, got 3");
}

TEST(ClassConstraints, ValueChecks) {
    struct Case {
        std::string constraint;
        std::string value;
        std::string want;
    };
    // Length counts characters, not UTF-8 bytes, so "héllö" has length 5. A pattern may match
    // anywhere unless it is anchored. Numbers compare by value, so 1.0 is found in [1,2]. An array
    // is checked against `enum` item by item, which lets an empty array pass. A keyword that does
    // not fit the type of the value is ignored, as with minLength on true, and `class` is not
    // judged here at all.
    const Case cases[] = {
        {R"({"minLength":5,"maxLength":5})", R"("héllö")", "ok"},
        {R"({"minLength":6})", R"("héllö")", "minLength: length 5 is below 6"},
        {R"({"maxLength":1})", R"("ab")", "maxLength: length 2 is above 1"},
        {R"({"pattern":"abc"})", R"("xxabcxx")", "ok"},
        {R"({"pattern":"^abc$"})", R"("xxabcxx")", "pattern: \"xxabcxx\" does not match ^abc$"},
        // What cannot be seen is written as its code point; what can, as it is.
        {R"({"pattern":"^a$"})", R"("a\u200b")", R"(pattern: "a\u{200b}" does not match ^a$)"},
        {R"({"pattern":"^a$"})", R"("a\u00ad")", R"(pattern: "a\u{ad}" does not match ^a$)"},
        {R"({"pattern":"^a$"})", R"("a\u00a0")", R"(pattern: "a\u{a0}" does not match ^a$)"},
        {R"({"pattern":"^a$"})", R"("\u3000\u2028\ue000\u0378\u0001\u0085")",
         R"(pattern: "\u{3000}\u{2028}\u{e000}\u{378}\u{1}\u{85}" does not match ^a$)"},
        {R"({"pattern":"^a$"})", R"("\"\\\u0000\t\r\n")", R"(pattern: "\"\\\0\t\r\n" does not match ^a$)"},
        {R"({"pattern":"^a$"})", R"("b c\u00e9\u4e2d\ud83d\ude00")",
         "pattern: \"b c\u00e9\u4e2d\U0001F600\" does not match ^a$"},
        {R"({"enum":[1,2]})", "1", "ok"},
        {R"({"enum":[1,2]})", "1.0", "ok"},
        {R"({"enum":[1,2]})", "3", "enum: 3 is not one of [1,2]"},
        {R"({"enum":["zorbin:x"]})", R"("did:qv:x")", "ok"},
        {R"({"enum":["zorbin:x"]})", R"(["zorbin:x","zorbin:y"])", "enum: \"zorbin:y\" is not one of [\"zorbin:x\"]"},
        {R"({"enum":["zorbin:x"]})", "[]", "ok"},
        {R"({"minimum":10})", "9.5", "minimum: 9.5 is below 10"},
        {R"({"maximum":10.0})", "11", "maximum: 11 is above 10"},
        {R"({"exclusiveMinimum":1})", "1", "exclusiveMinimum: 1 is not above 1"},
        {R"({"exclusiveMaximum":1})", "1", "exclusiveMaximum: 1 is not below 1"},
        {R"({"minItems":2})", R"(["a"])", "minItems: 1 items is below 2"},
        {R"({"maxItems":0})", R"(["a"])", "maxItems: 1 items is above 0"},
        {R"({"minLength":3})", "true", "ok"},
        {R"({"class":"zorbin:any"})", R"("whatever")", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constraint + " " + c.value);
        EXPECT_EQ(check(c.constraint, c.value), c.want);
    }
}

TEST(ClassConstraints, JudgedValues) {
    // Infinity has no JSON form, so there is nothing to judge and the result is empty. Localized
    // text and a lone nested resource give the same result.
    EXPECT_FALSE(value_to_constraint_json(Value::floating(INFINITY)).has_value());
    EXPECT_FALSE(value_to_constraint_json(Value::localized_text({{"en", "x"}})).has_value());
    EXPECT_FALSE(value_to_constraint_json(Value::nested_resource(SubResource::nested({}))).has_value());
    EXPECT_EQ(*value_to_constraint_json(Value::integer(-2)), json::Value(std::int64_t{-2}));
    // Inside an array a nested resource becomes an empty object instead of making the whole array
    // unjudged, so the item count stays right for minItems and maxItems.
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse("zorbin:a")));
    items.push_back(SubResource::nested({}));
    EXPECT_EQ(json::to_string(*value_to_constraint_json(Value::resource_array(items))), R"(["zorbin:a",{}])");
}

// Holds four classes for the full check. A allows at most 3 characters in the title and B demands
// at least 9, so no title can satisfy both. Broken carries an array where an object is required,
// and Plain has no constraints.
class ClassConstraintStep : public ::testing::Test {
protected:
    void SetUp() override {
        // The shortname given here is what error messages print in place of the property URL.
        store.add_property(kTitle, DataType::Kind::String, "title");
        add_class("https://example.test/classes/A", "alpha", R"({"https://example.test/props/title":{"maxLength":3}})");
        add_class("https://example.test/classes/B", "beta", R"({"https://example.test/props/title":{"minLength":9}})");
        add_class("https://example.test/classes/Broken", "broken", R"([])");
        add_class("https://example.test/classes/Plain", "plain", std::nullopt);
    }

    void add_class(std::string subject, std::string shortname, std::optional<std::string> constraints) {
        Resource c(subject);
        (void)c.set(property_url("shortname"), Value::slug(shortname));
        // With nullopt the property stays absent, which is not the same as an empty object. The
        // store accepts the malformed value of Broken, and the skipping test depends on that.
        if (constraints) (void)c.set(property_url("constraints"), Value::json_value(js(*constraints)));
        ASSERT_TRUE(store.add_resource(c));
    }

    // Needs at least one class, because front() on an empty vector is undefined. The order of the
    // vector becomes the order in isA.
    Resource instance(std::vector<std::string> classes, std::string title) {
        Resource r("https://example.test/thing");
        r.set_class(classes.front());
        for (std::size_t i = 1; i < classes.size(); ++i) (void)r.push(property_url("isA"), Subject::parse(classes[i]), true);
        (void)r.set(kTitle, Value::string(title));
        return r;
    }

    const std::string kTitle = "https://example.test/props/title";
    MemoryStore store;
};

TEST_F(ClassConstraintStep, FirstClassInIsAOrderDecides) {
    // "long title" has 10 characters: it meets B's minimum of 9 but breaks A's maximum of 3.
    // Satisfying one class does not make up for breaking another.
    auto r = check_class_constraints(store, instance({"https://example.test/classes/A", "https://example.test/classes/B"}, "long title"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Value for title breaks maxLength on class alpha: length 10 is above 3");
    EXPECT_TRUE(check_class_constraints(store, instance({"https://example.test/classes/Plain"}, "anything")));
    // A resource without a class has nothing to be checked against and passes.
    Resource bare("https://example.test/bare");
    EXPECT_TRUE(check_class_constraints(store, bare));
}

// Neither the class nor the property has a shortname in the store, so the message names both by
// URL.
TEST_F(ClassConstraintStep, LabelsFallBackToUrls) {
    Resource r("https://example.test/thing");
    r.set_class("https://example.test/classes/Unlabelled");
    Resource c("https://example.test/classes/Unlabelled");
    (void)c.set(property_url("constraints"),
                Value::json_value(js(R"({"https://example.test/props/none":{"enum":["a"]}})")));
    ASSERT_TRUE(store.add_resource(c));
    (void)r.set("https://example.test/props/none", Value::string("b"));
    EXPECT_EQ(check_class_constraints(store, r).error().message,
              "Value for https://example.test/props/none breaks enum on class https://example.test/classes/Unlabelled: "
              "\"b\" is not one of [\"a\"]");
}

TEST_F(ClassConstraintStep, MalformedClassIsSkippedWithAWarning) {
    std::vector<std::string> lines;
    // The sink captures `lines` by reference and must not stay installed after this test ends.
    auto old = set_log_sink([&](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        if (level == spdlog::level::warn) lines.push_back(std::string(target) + ": " + std::string(line));
    });
    auto r = check_class_constraints(store, instance({"https://example.test/classes/Broken"}, "x"));
    // Restored before the assertions, since a failing ASSERT would leave the function with the
    // sink still pointing at a dead vector.
    set_log_sink(old);
    EXPECT_TRUE(r.has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "zorbin_lib::class_constraints: Skipping constraints of https://example.test/classes/Broken: "
                        "`constraints` must be a JSON object, got []");

    // Storing the malformed value on a resource itself is refused.
    Resource broken_class("https://example.test/classes/New");
    (void)broken_class.set(property_url("constraints"), Value::json_value(js("[]")));
    // This resource is never stored and names no class; its own `constraints` value is what gets
    // refused.
    EXPECT_EQ(check_class_constraints(store, broken_class).error().message,
              "Invalid constraints on https://example.test/classes/New: `constraints` must be a JSON object, got []");
}

}  // namespace
}  // namespace velvary::zorbin
