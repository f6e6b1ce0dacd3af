/*
 * Exercises the JSON value type through construction, comparison, copying, moving and teardown.
 * Input trees mostly come from parse, and to_string turns results back into text so that a whole
 * tree can be compared at once.
 */
#include <gtest/gtest.h>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

// Integers get their kind from the sign, not the C++ type: 0 as std::int64_t and 5LL are both
// unsigned_int, while -5 is signed_int.
TEST(JsonValue, ConstructorsPickTheKind) {
    EXPECT_EQ(Value().kind(), Kind::null);
    EXPECT_EQ(Value(true).kind(), Kind::boolean);
    EXPECT_EQ(Value(5).kind(), Kind::unsigned_int);
    EXPECT_EQ(Value(std::int64_t{0}).kind(), Kind::unsigned_int);
    EXPECT_EQ(Value(-5).kind(), Kind::signed_int);
    EXPECT_EQ(Value(-5).as_i64(), -5);
    EXPECT_EQ(Value(5u).as_u64(), 5u);
    EXPECT_EQ(Value(5LL).as_u64(), 5u);
    EXPECT_EQ(Value(2.0).kind(), Kind::floating);
    EXPECT_EQ(Value("x").kind(), Kind::string);
    EXPECT_EQ(Value(std::string_view("x")).as_string(), "x");
    EXPECT_EQ(Value(Array{1, "a"}).as_array().size(), 2u);
    EXPECT_TRUE(Value(Object{}).is_object());
}

TEST(JsonValue, EqualityIsStructural) {
    auto p = [](std::string_view t) { return *parse(t); };
    EXPECT_EQ(p(R"({"a":[1,{"b":null}]})"), p(R"({ "a" : [ 1 , { "b" : null } ] })"));
    // Member order counts in equality, so equal contents in another order match only after
    // sort_keys on both sides.
    EXPECT_NE(p(R"({"a":1,"b":2})"), p(R"({"b":2,"a":1})"));
    EXPECT_NE(p("1"), p("1.0"));
    EXPECT_NE(p("[1]"), p("[1,2]"));
    EXPECT_NE(p(R"({"a":1})"), p(R"({"b":1})"));
    EXPECT_NE(p(R"("1")"), p("1"));
    EXPECT_EQ(sort_keys(p(R"({"a":1,"b":2})")), sort_keys(p(R"({"b":2,"a":1})")));
}

TEST(JsonValue, CopyIsDeepAndIndependent) {
    Value original = *parse(R"({"a":[1,{"b":"x"}],"c":true})");
    Value copy = original;
    copy.as_object()[0].second.as_array()[1].as_object()[0].second = Value("changed");
    EXPECT_EQ(to_string(original), R"({"a":[1,{"b":"x"}],"c":true})");
    EXPECT_EQ(to_string(copy), R"({"a":[1,{"b":"changed"}],"c":true})");
    Value assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
}

TEST(JsonValue, MoveFromInsideOwnTree) {
    Value v = *parse(R"([[1,[2,[3]]],4])");
    // The source lives inside the destination, so assignment must take it before the old tree is
    // released.
    v = std::move(v.as_array()[0]);
    EXPECT_EQ(to_string(v), "[1,[2,[3]]]");
    Value w = *parse(R"({"k":{"k":{"k":5}}})");
    w = w.as_object()[0].second;  // copy from a child
    EXPECT_EQ(to_string(w), R"({"k":{"k":5}})");
}

// With one stack frame per level, 100,000 levels could exhaust the stack. Arrays and objects
// alternate so both kinds of nesting are covered, and leaving the scope tests destruction.
TEST(JsonValue, DeepTreesCopyCompareAndDestroyWithoutRecursion) {
    const std::size_t depth = 100'000;
    Value v;
    for (std::size_t i = 0; i < depth; ++i) {
        if (i % 2 == 0) {
            Array a;
            a.push_back(std::move(v));
            v = Value(std::move(a));
        } else {
            Object o;
            o.emplace_back("k", std::move(v));
            v = Value(std::move(o));
        }
    }
    Value copy = v;
    EXPECT_EQ(copy, v);
    Value sorted = sort_keys(copy);
    EXPECT_EQ(sorted, v);
}
