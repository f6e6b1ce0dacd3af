/*
 * Runs whole aggregation requests, from JSON text through parsing to computed results, over small
 * sets of in-memory resources. Most tests parse with a helper that reports a bad request and then
 * hand the result to the computation along with a clock. The clock is passed in so that time-based
 * results stay fixed and an unwanted clock read can be caught. The last test covers the parser
 * alone, including the exact wording of its errors.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/query/expression_filters.hpp"

namespace velvary::zorbin {
namespace {

const std::string kP = "https://p.example/p";
const std::string kG = "https://p.example/g";

// Builds a resource directly from its properties. If a property is listed twice, the later value
// wins.
Resource make(std::string_view subject, std::initializer_list<std::pair<std::string, Value>> values) {
    PropVals pv;
    for (const auto& [k, v] : values) pv.insert_or_assign(k, v);
    return Resource::from_propvals(Subject::parse(subject), std::move(pv));
}

// Fails the test when it is read, for requests that bring their own time and must not consult the
// clock.
const MillisClock kNoClock = [] {
    ADD_FAILURE() << "clock read";
    return std::int64_t{0};
};
const MillisClock kZero = [] { return std::int64_t{0}; };

// Uses a non-fatal check because fatal GoogleTest assertions need a function returning void. After
// a failed parse the caller goes on with an empty aggregation.
Aggregation request(std::string_view json) {
    auto a = parse_aggregation_json(json);
    EXPECT_TRUE(a) << json << ": " << (a ? "" : a.error().message);
    return a ? *a : Aggregation{};
}

TEST(Aggregation, Functions) {
    // Two resources hold a number, one has no properties and one has only text, so each function
    // meets values it can use and values it must pass over.
    const std::vector<Resource> rs = {make("internal:/1", {{kP, Value::integer(1)}}),
                                      make("internal:/2", {{kP, Value::integer(2)}}), make("internal:/3", {}),
                                      make("internal:/4", {{kG, Value::string("text")}})};
    struct Case {
        std::string json;
        std::optional<double> value;
        std::uint64_t count;
    };
    // The count covers the values that took part: the average is (1 + 2) / 2 = 1.5 with a count of
    // 2, not 4. Counting accepts text, while a sum of text has no value and a count of 0. Counting
    // a property nobody has gives 0, not an empty value. The product sums 1 * 10 + 2 * 10 = 30,
    // and elapsed is 5000 - 1000 = 4000 for all four resources.
    std::vector<Case> cases = {
        {R"({"aggregates":[{"property":"https://p.example/p","function":"avg"}]})", 1.5, 2},
        {R"({"aggregates":[{"property":"https://p.example/p","function":"sum"}]})", 3, 2},
        {R"({"aggregates":[{"property":"https://p.example/p","function":"min"}]})", 1, 2},
        {R"({"aggregates":[{"property":"https://p.example/p","function":"max"}]})", 2, 2},
        {R"({"aggregates":[{"property":"https://p.example/g","function":"count"}]})", 1, 1},
        {R"({"aggregates":[{"property":"https://p.example/g","function":"sum"}]})", std::nullopt, 0},
        {R"({"aggregates":[{"function":"count"}]})", 4, 4},
        {R"({"aggregates":[{"function":"max"}]})", std::nullopt, 0},
        {R"({"aggregates":[{"property":"https://p.example/none","function":"count"}]})", 0, 0},
        {R"({"aggregates":[{"expression":{"kind":"product","a":"https://p.example/p","b":10},"function":"sum"}]})", 30,
         2},
        {R"({"aggregates":[{"expression":{"kind":"product","a":"https://p.example/p","b":1},"function":"count"}]})", 2, 2},
        {R"({"now_ms":5000,"aggregates":[{"expression":{"kind":"elapsed","from":1000},"function":"max"}]})", 4000, 4},
    };
    for (const auto& c : cases) {
        // A request that carries now_ms gets the failing clock, which proves the given time is
        // used instead.
        auto results = compute_aggregates(rs, request(c.json), c.json.find("now_ms") == std::string::npos ? kZero : kNoClock);
        ASSERT_EQ(results.size(), 1u) << c.json;
        EXPECT_EQ(results[0].value, c.value) << c.json;
        EXPECT_EQ(results[0].count, c.count) << c.json;
        EXPECT_TRUE(results[0].groups.empty()) << c.json;
    }
}

TEST(Aggregation, NanOnlyWinsAlone) {
    const double nan = std::nan("");
    std::vector<Resource> rs = {make("internal:/1", {{kP, Value::floating(nan)}}),
                                make("internal:/2", {{kP, Value::floating(4)}})};
    // The minimum passes over NaN while a real number is present, but the sum takes it in and
    // becomes NaN.
    auto results = compute_aggregates(
        rs, request(R"({"aggregates":[{"property":"https://p.example/p","function":"min"},
                                      {"property":"https://p.example/p","function":"sum"}]})"), kZero);
    EXPECT_EQ(results[0].value, 4.0);
    // NaN never equals itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(*results[1].value));
    // Leaves just the NaN resource, and then the maximum has nothing else to return.
    rs.pop_back();
    results = compute_aggregates(rs, request(R"({"aggregates":[{"property":"https://p.example/p","function":"max"}]})"), kZero);
    EXPECT_TRUE(std::isnan(*results[0].value));
}

TEST(Aggregation, GroupsByValueOrByCalendar) {
    std::vector<Resource> rs = {
        make("internal:/1", {{kG, Value::string("b")}, {kP, Value::integer(5)}}),
        make("internal:/2", {{kG, Value::string("c")}, {kP, Value::integer(9)}}),
        make("internal:/3", {{kG, Value::string("a")}}),
        make("internal:/4", {{kG, Value::string("d")}, {kP, Value::integer(4)}}),
        make("internal:/5", {{kG, Value::string("d")}, {kP, Value::integer(5)}}),
        make("internal:/6", {{kP, Value::integer(1)}}),
    };
    // Groups are ranked by value, highest first: c has 9, d has 4 + 5 = 9, b has 5 and the empty
    // key has 1. The limit of 2 keeps c and d and sets the truncated flag.
    auto r = compute_aggregates(rs, request(R"({"aggregates":[{"property":"https://p.example/p","function":"sum"}],
                                               "group_by":{"property":"https://p.example/g","limit":2}})"), kZero)[0];
    ASSERT_EQ(r.groups.size(), 2u);
    EXPECT_EQ(r.groups[0].key, "c");
    EXPECT_EQ(r.groups[0].value, 9.0);
    EXPECT_EQ(r.groups[1].key, "d");
    EXPECT_EQ(r.groups[1].count, 2u);
    EXPECT_TRUE(r.groups_truncated);
    // The total still covers the groups that were cut: 5 + 9 + 4 + 5 + 1 = 24.
    EXPECT_EQ(r.value, 24.0);

    r = compute_aggregates(rs, request(R"({"aggregates":[{"property":"https://p.example/p","function":"sum"}],
                                          "group_by":{"property":"https://p.example/g"}})"), kZero)[0];
    std::vector<std::string> keys;
    for (const auto& g : r.groups) keys.push_back(g.key);
    // Without a value last; the resource without the property in the empty-text group.
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "b", "", "a"}));
    EXPECT_FALSE(r.groups_truncated);

    // A limit of zero is a real limit, not a request for all groups.
    r = compute_aggregates(rs, request(R"({"aggregates":[{"function":"count"}],
                                          "group_by":{"property":"https://p.example/g","limit":0}})"), kZero)[0];
    EXPECT_TRUE(r.groups.empty());
    EXPECT_TRUE(r.groups_truncated);

    // 84,600,000 ms is 23:30 on 1 January 1970, so an offset of one hour moves it to the next day
    // while the timestamp 0 stays.
    const std::vector<Resource> times = {make("internal:/a", {{kG, Value::timestamp(84'600'000)}}),
                                         make("internal:/b", {{kG, Value::timestamp(0)}}),
                                         make("internal:/c", {{kG, Value::date("2024-05-17")}})};
    struct Case {
        std::string grouping;
        std::vector<std::string> keys;
    };
    // The resources are given out of key order, so the first case shows that day keys come back
    // ascending. In the exact case each group counts 1, and the tie is settled by comparing keys
    // as text, which puts 2024-05-17 before 84600000.
    std::vector<Case> cases = {
        {R"({"property":"https://p.example/g","granularity":"day","tz_offset_minutes":60})",
         {"1970-01-01", "1970-01-02", "2024-05-17"}},
        {R"({"property":"https://p.example/g","granularity":"day"})", {"1970-01-01", "2024-05-17"}},
        {R"({"property":"https://p.example/g","granularity":"month","limit":1})", {"1970-01"}},
        {R"({"property":"https://p.example/g","granularity":"exact"})", {"0", "2024-05-17", "84600000"}},
    };
    for (const auto& c : cases) {
        auto res = compute_aggregates(times, request(R"({"aggregates":[{"function":"count"}],"group_by":)" + c.grouping + "}"), kZero)[0];
        std::vector<std::string> got;
        for (const auto& g : res.groups) got.push_back(g.key);
        EXPECT_EQ(got, c.keys) << c.grouping;
    }
}

TEST(Aggregation, ReadsTheRequest) {
    // A record may also be an array with its members in a fixed order: the id comes first and the
    // function last, with null for what is absent.
    auto a = request(R"({"aggregates":[["s",null,null,"sum"]],"group_by":null})");
    ASSERT_EQ(a.aggregates.size(), 1u);
    EXPECT_EQ(a.aggregates[0].id, "s");
    EXPECT_EQ(a.aggregates[0].function, AggregateFunction::Sum);
    EXPECT_FALSE(a.group_by);
    // A grouping needs just its property; the rest falls back to exact keys, no offset and no
    // limit.
    auto g = request(R"({"aggregates":[],"group_by":{"property":"p"}})").group_by.value();
    EXPECT_EQ(g.granularity, Granularity::Exact);
    EXPECT_EQ(g.tz_offset_minutes, 0);
    EXPECT_FALSE(g.limit);
    // The names also come as one-member objects holding null, in either record form.
    auto unit = request(R"({"aggregates":[{"function":{"max":null}},[null,null,null,{ "avg" : null }]],)"
                        R"("group_by":["p",{"month":null}]})");
    ASSERT_EQ(unit.aggregates.size(), 2u);
    EXPECT_EQ(unit.aggregates[0].function, AggregateFunction::Max);
    EXPECT_EQ(unit.aggregates[1].function, AggregateFunction::Avg);
    EXPECT_EQ(unit.group_by.value().granularity, Granularity::Month);

    // In the length message, 3 is not the size of the array, which is 1, but the zero-based place
    // of the required function. Null is accepted for the whole grouping but not for its offset. A
    // name given as an object needs exactly one member holding null, so an empty object and one
    // with two members are both refused, and names are matched by case.
    std::vector<std::pair<std::string, std::string>> bad = {
        {"{}", "missing field `aggregates`"},
        {R"({"aggregates":[["sum"]]})", "invalid length 3, expected struct Aggregate with 4 elements"},
        {R"({"aggregates":[{"property":"p"}]})", "missing field `function`"},
        {R"({"aggregates":[],"group_by":{"property":"p","tz_offset_minutes":null}})",
         "invalid type: null, expected i64"},
        {R"({"aggregates":[],"group_by":{"property":"p","limit":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"({"aggregates":[],"group_by":{}})", "missing field `property`"},
        {R"({"aggregates":[{"function":{"sum":1}}]})", "invalid type: integer `1`, expected unit"},
        {R"({"aggregates":[{"function":{"sum":n ull}}]})", "expected ident"},
        {R"({"aggregates":[{"function":{"sum":nu)", "EOF while parsing a value"},
        {R"({"aggregates":[[null,null,null,{"sum":1}]]})", "invalid type: integer `1`, expected unit"},
        {R"({"aggregates":[],"group_by":{"property":"p","granularity":{"day":1}}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"aggregates":[],"group_by":["p",{"day":1}]})", "invalid type: integer `1`, expected unit"},
        {R"({"aggregates":[{"function":{"sum":null,"max":null}}]})", "expected value"},
        {R"({"aggregates":[{"function":{}}]})", "expected value"},
        {R"({"aggregates":[{"function":1}]})", "expected value"},
        {R"({"aggregates":[],"group_by":{"property":"p","granularity":["day"]}})", "expected value"},
        {R"({"aggregates":[{"function":"Sum"}]})",
         "unknown variant `Sum`, expected one of `sum`, `count`, `avg`, `min`, `max`"},
        {R"({"aggregates":[],"group_by":{"property":"p","granularity":"Day"}})",
         "unknown variant `Day`, expected one of `exact`, `day`, `month`"},
        {R"({"aggregates":[{"expression":{"kind":0,"from":1,"to":4},"function":"sum"}]})",
         "invalid type: integer `0`, expected variant identifier"},
    };
    for (const auto& [json, message] : bad) {
        auto r = parse_aggregation_json(json);
        // Stops at a request that parses by mistake, since there would be no error to read below.
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message, message) << json;
    }
    // The failure is placed in the request's own text.
    EXPECT_EQ(parse_aggregation_json(R"({"aggregates":[{"function":{"sum":1}}]})").error().text(),
              "invalid type: integer `1`, expected unit at line 1 column 35");
}

}  // namespace
}  // namespace velvary::zorbin
