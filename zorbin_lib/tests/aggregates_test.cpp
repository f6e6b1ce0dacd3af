/*
 * Pins down the building blocks of aggregation one at a time: turning a value into a number,
 * turning a resource into a group key, and writing results as JSON. Dates and timestamps share one
 * scale, milliseconds since 1970-01-01, which rests on the civil day conversions tested here in
 * both directions. Values that cannot be converted give an empty optional, not zero or an error.
 */
#include "velvary/zorbin/aggregates.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velvary::zorbin {
namespace {

TEST(Aggregates, ValuesAsNumbers) {
    const double day = 86'400'000;
    struct Case {
        Value value;
        std::optional<double> want;
    };
    // Date reading is lenient in places. 30 February 2024 runs one day past the 29th and becomes 1
    // March, and text after the day is ignored, but month 13, a one-digit day and a leading minus
    // give nothing. Text must be a number as a whole once outer white space, the no-break space
    // included, is trimmed.
    const Case cases[] = {
        {Value::date("1970-01-02"), day},
        {Value::date("2024-02-30"), static_cast<double>(days_from_civil(2024, 3, 1)) * day},
        {Value::date("2024-13-01"), std::nullopt},
        {Value::date("2024-05-7"), std::nullopt},
        {Value::date("2024-05-17T10"), static_cast<double>(days_from_civil(2024, 5, 17)) * day},
        {Value::date("+2024-05-17"), static_cast<double>(days_from_civil(2024, 5, 17)) * day},
        {Value::date("-2024-05-17"), std::nullopt},
        {Value::string("1e3"), 1000.0},
        {Value::string("12abc"), std::nullopt},
        {Value::string(" 2.5\n"), 2.5},
        {Value::markdown("\u00a03"), 3.0},
        {Value::boolean(false), 0.0},
        {Value::integer(-4), -4.0},
        {Value::timestamp(5), 5.0},
        {Value::uri("https://x"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.fmt());
        EXPECT_EQ(value_as_number(c.value), c.want);
    }
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // The days cover both sides of the epoch; 59 is 1 March 1970, just after a February, and
    // 2,932,896 is 31 December 9999.
    for (std::int64_t d : {-800'000, -1, 0, 59, 19'000, 2'932'896}) {
        auto c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
    }
}

TEST(Aggregates, GroupKeys) {
    auto key = [](Value v, Granularity g, std::int64_t offset = 0) {
        Resource r("https://example.test/r");
        (void)r.set("https://example.test/p", std::move(v));
        return AggregateGrouping{"https://example.test/p", g, offset, std::nullopt}.group_key(r);
    };
    EXPECT_EQ(key(Value::timestamp(0), Granularity::Day), "1970-01-01");
    // One minute before the epoch must round down to the previous day; dividing toward zero would
    // give 1970-01-01.
    EXPECT_EQ(key(Value::timestamp(0), Granularity::Day, -1), "1969-12-31");
    EXPECT_EQ(key(Value::timestamp(0), Granularity::Month), "1970-01");
    EXPECT_EQ(key(Value::timestamp(0), Granularity::Exact), "0");
    // 23:30 UTC plus 60 minutes is 00:30 on the next day, so the offset is added before the day is
    // cut.
    EXPECT_EQ(key(Value::timestamp((23 * 60 + 30) * 60'000LL), Granularity::Day, 60), "1970-01-02");
    EXPECT_EQ(key(Value::date("2024-05-17"), Granularity::Month), "2024-05");
    EXPECT_EQ(key(Value::date("2024-05-17"), Granularity::Day), "2024-05-17");
    EXPECT_EQ(key(Value::resource_array({}), Granularity::Exact), std::nullopt);
    ResourceArray nested;
    nested.push_back(SubResource::nested({}));
    // An array holding just a nested resource has an empty text as its key, unlike the empty
    // array, which has no key.
    EXPECT_EQ(key(Value::resource_array(nested), Granularity::Exact), "");
    EXPECT_EQ(key(Value::timestamp(INT64_MAX), Granularity::Day, 1), std::nullopt) << "no overflow";
    Resource empty("https://example.test/r");
    EXPECT_EQ((AggregateGrouping{"https://example.test/p"}.group_key(empty)), std::nullopt);
}

TEST(Aggregates, ResultsAsJson) {
    AggregateResult bare;
    bare.function = AggregateFunction::Avg;
    // JSON has no NaN, so it is written as null while the count stays. Members left unset do not
    // appear at all.
    bare.value = std::nan("");
    bare.count = 3;
    EXPECT_EQ(json::to_string(aggregate_result_json(bare)), R"({"function":"avg","value":null,"count":3})");
    AggregateResult full{"a", "https://example.test/p", AggregateFunction::Sum, 4.5, 2, {{"k", 1.5, 1}}, true};
    EXPECT_EQ(json::to_string(aggregate_results_json({full})),
              R"([{"id":"a","property":"https://example.test/p","function":"sum","value":4.5,"count":2,)"
              R"("groups":[{"key":"k","value":1.5,"count":1}],"groups_truncated":true}])");
}

}  // namespace
}  // namespace velvary::zorbin
