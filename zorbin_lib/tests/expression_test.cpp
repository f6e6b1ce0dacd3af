/*
 * Exercises computed expressions over a resource's values and the filters built on them. JSON is
 * parsed into an Expression, which is evaluated against a resource and a current time in
 * milliseconds and gives a number or nothing. A filter pairs such an expression with an operator
 * and a threshold. The last test runs the whole path: it loads candidates, evaluates the filters
 * in turn and keeps the subjects that pass them all. The loader and the clock are passed in as
 * functions, which lets the test count their calls.
 */
#include "velvary/zorbin/query/expression.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/query/expression_filters.hpp"

namespace velvary::zorbin {
namespace {

const std::string kA = "https://p.example/a";
const std::string kB = "https://p.example/b";

// Builds a resource straight from its values, with no store involved. If a property is given
// twice, the last value wins.
Resource make(std::string_view subject, std::initializer_list<std::pair<std::string, Value>> values) {
    PropVals pv;
    for (const auto& [k, v] : values) pv.insert_or_assign(k, v);
    return Resource::from_propvals(Subject::parse(subject), std::move(pv));
}

// Parses an expression that the test expects to be valid. ASSERT macros need a void function, so a
// failure is recorded with EXPECT and a default Expression is returned, which lets the remaining
// rows run.
Expression expr(std::string_view json) {
    auto e = parse_expression_json(json);
    EXPECT_TRUE(e) << json << ": " << (e ? "" : e.error().message);
    return e ? *e : Expression{};
}

TEST(Expression, Evaluates) {
    // The values cover the conversions to a number. A timestamp counts as its milliseconds, the
    // date 1970-01-02 as 86,400,000, the text " 2.5 " as 2.5 despite its spaces, and true as 1.
    // The text "many" has no number, so an expression that uses it gives no result.
    const auto r = make("internal:/r", {{kA, Value::timestamp(1000)},
                                        {kB, Value::timestamp(4000)},
                                        {"https://p.example/date", Value::date("1970-01-02")},
                                        {"https://p.example/text", Value::string(" 2.5 ")},
                                        {"https://p.example/flag", Value::boolean(true)},
                                        {"https://p.example/word", Value::string("many")},
                                        {"https://p.example/nan", Value::floating(std::nan(""))}});
    struct Case {
        std::string json;
        std::int64_t now;
        std::optional<double> want;
    };
    // daysSince rounds down, not towards zero: one millisecond short of a day gives 0, and one
    // millisecond before the start gives -1. For elapsed, an until that is left out, null or names
    // an absent property falls back to now, so 1100 - 100 = 1000, while until 600 gives 500. An
    // absent operand of a product gives no result instead. The array form lists the kind and then
    // the fields in order, and unknown fields are ignored.
    std::vector<Case> cases = {
        {R"({"kind":"difference","from":"https://p.example/a","to":"https://p.example/b"})", 0, 3000},
        {R"({"to":"https://p.example/a","kind":"difference","from":"https://p.example/b"})", 0, -3000},
        {R"({"kind":"daysSince","from":0})", 86'399'999, 0},
        {R"({"kind":"daysSince","from":0})", 86'400'000, 1},
        {R"({"kind":"daysSince","from":0})", -1, -1},
        {R"({"kind":"elapsed","from":100})", 1100, 1000},
        {R"({"kind":"elapsed","from":100,"until":600})", 1100, 500},
        {R"({"kind":"elapsed","from":100,"until":"https://p.example/missing"})", 1100, 1000},
        {R"({"kind":"elapsed","from":100,"until":null})", 1100, 1000},
        {R"({"kind":"offset","from":0,"days":1.5})", 0, 129'600'000},
        {R"({"kind":"product","a":"https://p.example/date","b":1})", 0, 86'400'000},
        {R"({"kind":"product","a":"https://p.example/text","b":"https://p.example/flag"})", 0, 2.5},
        {R"({"kind":"product","a":"https://p.example/missing","b":2})", 0, std::nullopt},
        {R"({"kind":"product","a":"https://p.example/word","b":2})", 0, std::nullopt},
        {R"(["elapsed",5])", 10, 5},
        {R"({"kind":"product","a":7,"b":2,"extra":true})", 0, 14},
    };
    for (const auto& c : cases) EXPECT_EQ(expr(c.json).evaluate(r, c.now), c.want) << c.json;
    // NaN is unequal to itself, so it cannot be a row in the table above. The result must hold a
    // value: NaN is a number here, unlike a missing operand.
    auto nan = expr(R"({"kind":"product","a":"https://p.example/nan","b":1})").evaluate(r, 0);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(Expression, RefusesBadJson) {
    // Messages are compared in full, so their wording is part of what is tested. The kind must be
    // a string in the exact case listed: "Product" and the index 0 are both refused, in the object
    // form and in the array form. The array form also checks its length, so a difference with one
    // operand fails.
    std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"kind":"product","a":true,"b":1})", "data did not match any variant of untagged enum Operand"},
        {R"({"kind":"Product","a":1,"b":1})",
         "unknown variant `Product`, expected one of `difference`, `elapsed`, `daysSince`, `product`, `offset`"},
        {R"({"from":1})", "missing field `kind`"},
        {R"({"kind":"daysSince","kind":"daysSince","from":1})", "duplicate field `kind`"},
        {R"({"kind":[],"from":1})", "invalid type: sequence, expected variant identifier"},
        {R"({"kind":0,"from":1,"to":4})", "invalid type: integer `0`, expected variant identifier"},
        {R"([0,1,4])", "invalid type: integer `0`, expected variant identifier"},
        {R"({"kind":null,"from":1})", "invalid type: null, expected variant identifier"},
        {R"({"kind":"offset","from":1})", "missing field `days`"},
        {R"({"kind":"offset","from":1,"from":2,"days":1})", "duplicate field `from`"},
        {R"(["difference",1])", "invalid length 1, expected struct variant Expression::Difference with 2 elements"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum Expression"},
    };
    for (const auto& [json, message] : cases) {
        auto e = parse_expression_json(json);
        ASSERT_FALSE(e) << json;
        EXPECT_EQ(e.error().message, message) << json;
        // The position in the JSON travels in the error beside the message, which is why the
        // expected texts do not contain it.
        EXPECT_TRUE(e.error().has_position()) << json;
    }
    // An unsigned JSON integer becomes a floating-point constant, so 7 and 7.0 are the same
    // operand.
    EXPECT_EQ(read_operand(json::Value(std::uint64_t{7})).value(), Operand::constant(7.0));
}

TEST(ExpressionFilter, ReadsTheRecord) {
    // The first record leaves out operator and now_ms, which default to Equal and to no fixed
    // moment. The second gives both, and writes its expression in array form.
    auto list = parse_expression_filter_json(
        R"([{"expression":{"kind":"daysSince","from":"https://p.example/a"},"value":3},
            {"expression":["product",1,2],"operator":"gt","value":2.5,"now_ms":9}])");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].op, FilterOperator::Equal);
    EXPECT_EQ((*list)[0].value, 3.0);
    EXPECT_FALSE((*list)[0].now_ms);
    EXPECT_EQ((*list)[1].op, FilterOperator::GreaterThan);
    EXPECT_EQ((*list)[1].now_ms, 9);

    // The threshold must be a JSON number and now_ms a whole one, so "3" and 1.5 are refused
    // without conversion. Errors inside the expression come through with the same text as when it
    // is parsed alone.
    std::vector<std::pair<std::string, std::string>> bad = {
        {R"([{"expression":{"kind":"daysSince","from":1},"value":"3"}])",
         "invalid type: string \"3\", expected f64"},
        {R"([{"value":3}])", "missing field `expression`"},
        {R"([{"expression":null,"value":3}])", "invalid type: null, expected internally tagged enum Expression"},
        {R"([{"expression":{"kind":0,"from":1,"to":4},"value":3}])",
         "invalid type: integer `0`, expected variant identifier"},
        {R"([{"expression":[2,1,4],"value":3}])", "invalid type: integer `2`, expected variant identifier"},
        {R"([{"expression":{"kind":"daysSince","from":1},"value":3,"now_ms":1.5}])",
         "invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& [json, message] : bad) {
        auto r = parse_expression_filter_json(json);
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message, message) << json;
    }
}

TEST(ExpressionFilter, ComparesWithTheThreshold) {
    using F = FilterOperator;
    struct Case {
        double v;
        F op;
        double t;
        bool holds;
    };
    // Equal holds when the two numbers are less than one apart: 3.9 against 3 differs by 0.9 and
    // 2.0001 by 0.9999, but 4.0 differs by exactly 1 and fails. The ordering operators are exact
    // at the boundary. StartsWith and Contains do not hold for numbers, even equal ones, and the
    // orderings tested with NaN on either side are false.
    std::vector<Case> cases = {
        {3.9, F::Equal, 3, true},          {4.0, F::Equal, 3, false},      {2.0001, F::Equal, 3, true},
        {31, F::GreaterThan, 30, true},    {30, F::GreaterThan, 30, false}, {30, F::GreaterThanOrEqual, 30, true},
        {1, F::LessThan, 2, true},         {2, F::LessThanOrEqual, 2, true}, {3, F::StartsWith, 3, false},
        {3, F::Contains, 3, false},        {std::nan(""), F::LessThan, 1, false},
        {1, F::GreaterThan, std::nan(""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(expression_value_holds(c.v, c.op, c.t), c.holds) << c.v << " " << c.t;
}

TEST(ExpressionFilter, KeepsCandidatesInOrder) {
    // Now is day 100, and the stored ages are whole days before it: 31 for old, 30 for new and 40
    // for older. The resource none has no timestamp at all.
    const std::int64_t now = 100 * 86'400'000LL;
    std::map<std::string, Resource> stored;
    stored.emplace("internal:/old", make("internal:/old", {{kA, Value::timestamp(now - 31 * 86'400'000LL)}}));
    stored.emplace("internal:/new", make("internal:/new", {{kA, Value::timestamp(now - 30 * 86'400'000LL)}}));
    stored.emplace("internal:/none", make("internal:/none", {}));
    stored.emplace("internal:/older", make("internal:/older", {{kA, Value::timestamp(now - 40 * 86'400'000LL)}}));
    int loads = 0;
    // Counts each request before looking it up, so a subject that is not stored adds to the count
    // as well and then gives an error.
    ResourceLoader load = [&](const Subject& s) -> Result<Resource> {
        ++loads;
        auto found = stored.find(s.fmt());
        if (found == stored.end()) return fail("not stored");
        return found->second;
    };
    // Counts reads, so the test can tell a filter that asks for the current time from one with a
    // fixed moment.
    int clock_reads = 0;
    MillisClock clock = [&] {
        ++clock_reads;
        return now;
    };
    auto filters = parse_expression_filter_json(
                       R"([{"expression":{"kind":"daysSince","from":"https://p.example/a"},"operator":"gt","value":30},
                           {"expression":{"kind":"daysSince","from":"https://p.example/a"},"operator":"lt","value":35}])")
                       .value();
    std::vector<Subject> candidates;
    for (auto s : {"internal:/older", "internal:/missing", "internal:/old", "internal:/new", "internal:/none"}) {
        candidates.push_back(Subject::parse(s));
    }
    // Together the filters ask for an age above 30 and below 35 days. Only old fits with 31: new
    // has exactly 30, older has 40, and none has no age to compare. A candidate that fails to load
    // is dropped, and the rest are still examined.
    auto kept = filter_by_expression_filters(candidates, load, filters, clock);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].fmt(), "internal:/old");
    // Five candidates make five loads, the missing one included, so a resource is loaded once and
    // shared by both filters.
    EXPECT_EQ(loads, 5);
    // older passes the first and fails the second; old passes both; new and none fail the first.
    EXPECT_EQ(clock_reads, 2 + 2 + 1 + 1);

    // A fixed moment does not read the clock.
    filters[0].now_ms = now;
    filters[1].now_ms = now;
    clock_reads = 0;
    EXPECT_EQ(filter_by_expression_filters(candidates, load, filters, clock).size(), 1u);
    EXPECT_EQ(clock_reads, 0);
}

}  // namespace
}  // namespace velvary::zorbin
