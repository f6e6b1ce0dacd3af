// Numeric expressions over one resource at one moment, read from their JSON form.
#include "velvary/zorbin/query/expression.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000. All moments in these tests are milliseconds since
// 1970.
constexpr std::int64_t day = 86'400'000;
constexpr std::int64_t now = 1'700'000'000'000;

// One resource with a value of each kind the expressions have to turn into a number. "bad-day" has
// month 13 and so is no date, and there is no property called "missing", which the table relies
// on.
Resource sample() {
    auto p = [](std::string_view name) { return ontology_url("/properties/t/") + std::string(name); };
    return Resource::from_propvals(Subject::parse("zorbin:sample"),
                                   {{p("start"), Value::timestamp(now - 5 * day)},
                                    {p("end"), Value::timestamp(now - 2 * day)},
                                    {p("day"), Value::date("2024-01-02")},
                                    {p("bad-day"), Value::date("2024-13-02")},
                                    {p("flag"), Value::boolean(true)},
                                    {p("price"), Value::string("12.5")},
                                    {p("word"), Value::string("twelve")},
                                    {p("count"), Value::integer(4)},
                                    {p("ratio"), Value::floating(0.5)},
                                    {p("link"), Value::zorbin_url(Subject::parse("zorbin:other"))}});
}

// Returns the property's URL with its JSON quotes, ready to be spliced in as an operand. The names
// must match those built in sample().
std::string prop(std::string_view name) {
    return "\"" + ontology_url("/properties/t/") + std::string(name) + "\"";
}

TEST(QueryExpressionEvaluation, Table) {
    // 2024-01-02 is 19724 days after 1970-01-01. It lies after now, so the daysSince row for "day"
    // is negative: about -48.07 days, floored to -49.
    const std::int64_t jan2 = 19724 * day;  // 2024-01-02, 00:00 UTC
    struct Case {
        std::string json;
        std::optional<double> expected;
    };
    // Values are converted to numbers before the arithmetic: true counts as 1 and the string
    // "12.5" as 12.5, so their product is 12.5, while "twelve" and a link give nothing. A date
    // counts as its midnight in UTC. One millisecond in the future gives -1 day and not 0, and an
    // offset of 1.5 days is 129,600,000 milliseconds.
    const Case cases[] = {
        // daysSince floors towards minus infinity.
        {R"({"kind":"daysSince","from":)" + std::to_string(now - 1) + "}", 0},
        {R"({"kind":"daysSince","from":)" + std::to_string(now - day) + "}", 1},
        {R"({"kind":"daysSince","from":)" + std::to_string(now + 1) + "}", -1},
        {R"({"kind":"daysSince","from":)" + prop("start") + "}", 5},
        {R"({"kind":"daysSince","from":)" + prop("day") + "}", std::floor(double(now - jan2) / day)},
        {R"({"kind":"daysSince","from":)" + prop("bad-day") + "}", std::nullopt},
        // elapsed: a missing or unreadable until means now; a missing from means nothing.
        {R"({"kind":"elapsed","from":)" + prop("start") + "}", double(5 * day)},
        {R"({"kind":"elapsed","from":)" + prop("start") + R"(,"until":null})", double(5 * day)},
        {R"({"kind":"elapsed","from":)" + prop("start") + R"(,"until":)" + prop("end") + "}", double(3 * day)},
        {R"({"kind":"elapsed","from":)" + prop("start") + R"(,"until":)" + prop("missing") + "}", double(5 * day)},
        {R"({"kind":"elapsed","from":)" + prop("missing") + R"(,"until":5})", std::nullopt},
        // difference is to - from; either missing gives nothing.
        {R"({"kind":"difference","from":)" + prop("start") + R"(,"to":)" + prop("end") + "}", double(3 * day)},
        {R"({"kind":"difference","from":1,"to":)" + prop("missing") + "}", std::nullopt},
        {R"({"kind":"difference","from":)" + prop("link") + R"(,"to":1})", std::nullopt},
        // product and offset.
        {R"({"kind":"product","a":)" + prop("count") + R"(,"b":)" + prop("ratio") + "}", 2},
        {R"({"kind":"product","a":)" + prop("flag") + R"(,"b":)" + prop("price") + "}", 12.5},
        {R"({"kind":"product","a":)" + prop("word") + R"(,"b":1})", std::nullopt},
        {R"({"kind":"offset","from":0,"days":1.5})", 129'600'000},
        {R"({"kind":"offset","from":)" + prop("day") + R"(,"days":7})", double(jan2 + 7 * day)},
    };
    const Resource resource = sample();
    for (const auto& c : cases) {
        auto expression = parse_expression_json(c.json);
        ASSERT_TRUE(expression) << c.json;
        // Compares optionals, so an expression without a result has to be empty and not zero.
        // Exact equality is fine here because the expected values are whole or short binary
        // fractions.
        EXPECT_EQ(expression->evaluate(resource, now), c.expected) << c.json;
    }
}

TEST(QueryExpressionEvaluation, OperandsAreStringsOrNumbers) {
    auto constant = parse_expression_json(R"({"kind":"product","a":7,"b":0.5})");
    ASSERT_TRUE(constant);
    // Both operands are constants, so the empty resource and the moment 0 play no part: 7 * 0.5 =
    // 3.5.
    EXPECT_EQ(constant->evaluate(Resource("zorbin:empty"), 0), 3.5);
    // Any string parses as a property name. That it matches nothing only shows at evaluation, as
    // an empty result and not as an error.
    auto property = parse_expression_json(R"({"kind":"daysSince","from":"not even a url"})");
    ASSERT_TRUE(property) << "a string is a property, checked or not";
    EXPECT_EQ(property->evaluate(Resource("zorbin:empty"), 0), std::nullopt);
    // The remaining JSON kinds are refused while parsing, before any resource is involved.
    for (std::string_view operand : {"true", "null", "[]", "{}"}) {
        auto refused = parse_expression_json(R"({"kind":"daysSince","from":)" + std::string(operand) + "}");
        ASSERT_FALSE(refused) << operand;
        // Only this fragment has to be present, so the text around it may differ between the
        // operands.
        EXPECT_NE(refused.error().text().find("data did not match any variant of untagged enum Operand"),
                  std::string::npos)
            << refused.error().text();
    }
}

}  // namespace
}  // namespace velvary::zorbin
