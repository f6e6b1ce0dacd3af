/*
 * Feeds literal JSON and MessagePack bytes to the readers of typed property maps, string lists and
 * enumerations, then compares the value obtained or the error text. Helpers turn both outcomes
 * into one string, so a table can list accepted and refused inputs side by side. JSON errors carry
 * a line and column, which makes the exact spacing and length of an input part of the expectation.
 * The stored form of the filter operator goes through a binary reader, whose messages have no
 * position.
 */
#include "velvary/zorbin/typed_json.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/enum_names.hpp"

namespace velvary::zorbin {
namespace {

// Success becomes the word "read", so an input that is unexpectedly accepted shows up as a plain
// mismatch with the expected message instead of an access to a missing error.
template <class R>
std::string failure(const json::Result<R>& r) {
    return r ? std::string("read") : r.error().text();
}

TEST(TypedPropVals, Reading) {
    EXPECT_EQ(parse_typed_propvals_json("{}").value(), PropVals{});
    EXPECT_EQ(parse_typed_propvals_json(R"({"p":{"Integer":5}})").value(), (PropVals{{"p", Value::integer(5)}}));
    // A repeated property name is not an error here: the later entry replaces the earlier one,
    // kind included, so the integer 5 gives way to the string "x".
    EXPECT_EQ(parse_typed_propvals_json(R"({"p":{"Integer":5},"p":{"String":"x"}})").value(),
              (PropVals{{"p", Value::string("x")}}));
    // The text of a date is taken as it stands; "soon" is accepted, so reading does not check the
    // date format.
    EXPECT_EQ(parse_typed_propvals_json(R"({"d":{"Date":"soon"}})").value(), (PropVals{{"d", Value::date("soon")}}));
    // The members arrive as b, a and are compared with a value parsed as a, b, so member order
    // must not affect equality.
    EXPECT_EQ(parse_typed_propvals_json(R"({"j":{"Json":{"b":[1,2.5,"s",{}],"a":null}}})").value().at("j"),
              Value::json_value(json::parse(R"({"a":null,"b":[1,2.5,"s",{}]})").value()));
    // The outer resource is a map of properties and the inner one a bare subject, so one input
    // covers both forms and the recursion from a property value back into a property map.
    auto nested = parse_typed_propvals_json(
        R"({"n":{"NestedResource":{"Nested":{"m":{"NestedResource":{"Subject":"did:qv:x"}}}}}})");
    ASSERT_TRUE(nested) << nested.error().text();
    const auto& inner = nested->at("n").get<Value::Kind::NestedResource>()->propvals();
    EXPECT_EQ(inner.at("m"), Value::nested_resource(SubResource::subject(Subject::parse("did:qv:x"))));

    struct Case {
        std::string text;
        std::string message;
    };
    // The order of the tags is part of the message, so adding or moving a kind changes this string
    // too.
    const std::string all_tags = "`ZorbinUrl`, `Date`, `Integer`, `Float`, `Markdown`, `ResourceArray`, `Slug`, "
                                 "`String`, `Timestamp`, `NestedResource`, `Boolean`, `Uri`, `Json`, `LoroDoc`, "
                                 "`LocalizedText`, `Unsupported`";
    // The column is usually that of the last character consumed. In the first case the 5 is column
    // 17 and the comma after it is only peeked at; a top-level [] is refused at column 0 because
    // its bracket is not consumed. Trailing characters are the exception, where column 21 is the x
    // itself. In the last case 13 characters precede the brackets, so the 126th bracket is column
    // 139, and with the two enclosing objects it would open level 128.
    const Case cases[] = {
        {R"({"p":{"Integer":5,"Float":1}})", "expected value at line 1 column 17"},
        {R"({"p":"Integer"})", "invalid type: unit variant, expected newtype variant at line 1 column 14"},
        {R"({"p":"integer"})", "unknown variant `integer`, expected one of " + all_tags + " at line 1 column 14"},
        {R"({"p":{"LoroDoc":[1,256]}})", "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"p":{"LocalizedText":{"en":1}}})", "invalid type: integer `1`, expected a string at line 1 column 29"},
        {R"({"p":{"LocalizedText":[]}})", "invalid type: sequence, expected a map at line 1 column 22"},
        {R"({"p":{"Unsupported":"x"}})", "invalid type: string \"x\", expected struct UnsupportedValue at line 1 column 23"},
        {R"({"p":{"ResourceArray":{}}})", "invalid type: map, expected a sequence at line 1 column 22"},
        {R"({"p":{"ZorbinUrl":5}})", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"([])", "invalid type: sequence, expected a map at line 1 column 0"},
        {R"({"p":{"Integer":5}} x)", "trailing characters at line 1 column 21"},
        {R"({"p":{"Json":)" + std::string(126, '[') + std::string(126, ']') + "}}",
         "recursion limit exceeded at line 1 column 139"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure(parse_typed_propvals_json(c.text)), c.message);
    }
    // 125 arrays inside the map and the tagged value stay within the 127 levels.
    EXPECT_TRUE(parse_typed_propvals_json(R"({"p":{"Json":)" + std::string(125, '[') + std::string(125, ']') + "}}"));
}

TEST(TypedPropVals, UnknownMembersOfAnUnsupportedRecordAreSkippedAtAnyDepth) {
    // The extra member sits between the two known fields, so the reader must stop exactly at its
    // end to find the datatype that follows.
    auto with_member = [](const std::string& extra) {
        return R"({"p":{"Unsupported":{"value":"v","extra":)" + extra + R"(,"datatype":"d"}}})";
    };
    // The result holds only value and datatype; the skipped member leaves no trace in it.
    const PropVals expected{{"p", Value::unsupported("v", "d")}};
    // 100000 levels would overflow the stack of a recursive skip under the sanitizers.
    for (std::size_t depth : {std::size_t{500}, std::size_t{100000}}) {
        SCOPED_TRACE(depth);
        auto arrays = parse_typed_propvals_json(with_member(std::string(depth, '[') + std::string(depth, ']')));
        ASSERT_TRUE(arrays) << arrays.error().text();
        EXPECT_EQ(*arrays, expected);
        // Each step opens an object and an array, so a depth of 500 gives 1000 nested containers,
        // and the skip has to match two kinds of bracket in the right order.
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i) objects += R"({"k":[)";
        for (std::size_t i = 0; i < depth; ++i) objects += "]}";
        auto mixed = parse_typed_propvals_json(with_member(objects));
        ASSERT_TRUE(mixed) << mixed.error().text();
        EXPECT_EQ(*mixed, expected);
    }
    // The skipped member is still read for its syntax.
    EXPECT_EQ(failure(parse_typed_propvals_json(with_member("[[1 2]]"))), "expected `,` or `]` at line 1 column 46");
    // The opening bracket is column 42 and nul ends at 45, so column 46 is the closing bracket
    // found where the second l was due.
    EXPECT_EQ(failure(parse_typed_propvals_json(with_member("[nul]"))), "expected ident at line 1 column 46");
    // The text before the brackets is 37 characters long, and 3000 unclosed brackets bring the end
    // of input to column 3037.
    EXPECT_EQ(failure(parse_typed_propvals_json(R"({"p":{"Unsupported":{"value":"v","x":)" + std::string(3000, '['))),
              "EOF while parsing a value at line 1 column 3037");
    // The record's own fields are held to their types.
    EXPECT_EQ(failure(parse_typed_propvals_json(R"({"p":{"Unsupported":{"value":[],"datatype":"d"}}})")),
              "invalid type: sequence, expected a string at line 1 column 29");
    // Unlike a repeated property name, a repeated field of the record is refused. Column 40 is the
    // closing quote of the second name, so the error comes before its value is read.
    EXPECT_EQ(failure(parse_typed_propvals_json(R"({"p":{"Unsupported":{"value":"v","value":"w"}}})")),
              "duplicate field `value` at line 1 column 40");
    // The array form gets past its first two elements; the third is refused at its opening quote,
    // column 30.
    EXPECT_EQ(failure(parse_typed_propvals_json(R"({"p":{"Unsupported":["v","d","x"]}})")),
              "trailing characters at line 1 column 30");
}

TEST(TypedPropVals, StringLists) {
    EXPECT_EQ(parse_string_list_json(R"(["a", "b"])").value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_string_list_json("[]").value(), std::vector<std::string>{});
    EXPECT_EQ(failure(parse_string_list_json(R"(["a",1])")), "invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(failure(parse_string_list_json(R"({})")), "invalid type: map, expected a sequence at line 1 column 0");
}

// The index is the enumerator's numeric value and is written only on success, so after a failure
// the caller still sees its old value. Input left over after the value is not checked.
template <class F>
std::string read_enum(std::string_view text, F reader, std::size_t* index = nullptr) {
    json::Scanner sc(text);
    auto r = reader(sc);
    if (!r) return r.error().text();
    if (index) *index = static_cast<std::size_t>(*r);
    return "read";
}

TEST(EnumNames, UnitEnumerations) {
    // The start value 9 matches none of the three granularities, so an index that was never
    // written cannot pass for a result.
    std::size_t index = 9;
    EXPECT_EQ(read_enum(R"("day")", read_granularity_json, &index), "read");
    EXPECT_EQ(index, 1u);
    // Without this reset the 1 left by the previous read would satisfy the next check by itself.
    index = 9;
    EXPECT_EQ(read_enum(R"({"day":null})", read_granularity_json, &index), "read");
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(read_enum(R"({"\u0064ay" : null })", read_granularity_json, &index), "read");
    EXPECT_EQ(read_enum(R"("eq")", deserialize_filter_operator, &index), "read");
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(read_enum(R"("lte")", deserialize_filter_operator, &index), "read");
    EXPECT_EQ(index, 4u);
    // The short spelling "eq" is accepted on input, but the name given back is the long one.
    EXPECT_EQ(filter_operator_name(FilterOperator::Equal), "Equal");
    EXPECT_EQ(read_enum(R"("max")", read_aggregate_function_json, &index), "read");
    EXPECT_EQ(index, 4u);

    struct Case {
        std::string_view text;
        std::string message;
    };
    // A variant may be written as a string or as an object with one member whose content is null.
    // A second member is refused at column 11, the end of the first null, because a closing brace
    // has to follow.
    const Case cases[] = {
        {R"({"day":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"("Day")", "unknown variant `Day`, expected one of `exact`, `day`, `month` at line 1 column 5"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"day":null,"month":null})", "expected value at line 1 column 11"},
        {R"({1:null})", "key must be a string at line 1 column 2"},
        {R"({"day":nul})", "expected ident at line 1 column 11"},
        {R"({"day")", "EOF while parsing an object at line 1 column 6"},
        {R"({"day" 1})", "expected `:` at line 1 column 8"},
        {R"({)", "EOF while parsing an object at line 1 column 1"},
        {"5", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_enum(c.text, read_granularity_json), c.message);
    }
    // Only the start of the message is compared, which shows that long and short spellings are
    // listed in pairs without fixing the rest of the list.
    EXPECT_TRUE(read_enum(R"("neq")", deserialize_filter_operator)
                    .starts_with("unknown variant `neq`, expected one of `Equal`, `eq`, `GreaterThan`, `gt`"));
}

TEST(EnumNames, ContentEnumerations) {
    json::Scanner nested_name(R"("Nested")");
    EXPECT_EQ(failure(SubResource::deserialize_json(nested_name)),
              "invalid type: unit variant, expected newtype variant at line 1 column 8");
    json::Scanner subject(R"({"Subject":"https://h.example/x"})");
    auto item = SubResource::deserialize_json(subject);
    ASSERT_TRUE(item) << item.error().text();
    EXPECT_EQ(item->subject().fmt(), "https://h.example/x");
    // The unknown name is refused at its closing quote, column 8, before its content is looked at.
    // With just two choices the message joins them with "or" instead of "one of".
    json::Scanner unknown(R"({"Thing":1})");
    EXPECT_EQ(failure(SubResource::deserialize_json(unknown)),
              "unknown variant `Thing`, expected `Nested` or `Subject` at line 1 column 8");
}

TEST(EnumNames, LiteralsAndSubjects) {
    enum class Reader { boolean, null };
    struct Case {
        Reader reader;
        std::string_view text;
        std::string result;
    };
    auto read = [](const Case& c) {
        json::Scanner sc(c.text);
        if (c.reader == Reader::null) return failure(read_null_json(sc));
        auto r = read_bool_json(sc);
        return r ? std::string(*r ? "true" : "false") : r.error().text();
    };
    // White space may come before a word. Input that ends inside a word gives an EOF error, while
    // a wrong character gives "expected ident" at that character: in "tr ue" the space is column
    // 3.
    const Case cases[] = {
        {Reader::boolean, " true", "true"},
        {Reader::boolean, "false", "false"},
        {Reader::boolean, "tru", "EOF while parsing a value at line 1 column 3"},
        // No white space inside a word.
        {Reader::boolean, "tr ue", "expected ident at line 1 column 3"},
        {Reader::boolean, "fals e", "expected ident at line 1 column 5"},
        {Reader::boolean, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {Reader::null, " null", "read"},
        {Reader::null, "n ull", "expected ident at line 1 column 2"},
        {Reader::null, "nul l", "expected ident at line 1 column 4"},
        {Reader::null, "nu", "EOF while parsing a value at line 1 column 2"},
        {Reader::null, "nil", "expected ident at line 1 column 2"},
        {Reader::null, "true", "invalid type: boolean `true`, expected unit at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read(c), c.result);
    }
    json::Scanner text(R"("notes/1")");
    EXPECT_EQ(read_subject_json(text).value(), Subject::parse("notes/1"));
}

// A list of int lets numbers such as 0xA2 stand beside character literals; the cast keeps only the
// low eight bits, so entries should stay within 0 to 255.
Bytes hx(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(EnumNames, StoredFilterOperator) {
    struct Case {
        Bytes bytes;
        std::string result;
    };
    // In MessagePack 0xA2 starts a two-byte string, 0x81 a map with one entry, and 0xC0 is nil. An
    // operator may be a name, an index from 0 to 6, or a one-entry map from either to nil. The
    // last case holds 1 as a signed 8-bit integer (0xD0) and is refused for its encoding, although
    // the number is in range.
    const Case cases[] = {
        {hx({0xA2, 'e', 'q'}), "0"},
        {hx({0x81, 0xA8, 'C', 'o', 'n', 't', 'a', 'i', 'n', 's', 0xC0}), "6"},
        {hx({0x03}), "3"},
        {hx({0x07}), "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {hx({0x81, 0x00, 0x01}), "wrong msgpack marker FixPos(1)"},
        {hx({0x82, 0x00, 0xC0, 0x01, 0xC0}), "array had incorrect length, expected 2"},
        {hx({0xD0, 0x01}), "invalid type: integer `1`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        BinaryReader reader(c.bytes);
        auto op = read_binary_filter_operator(reader);
        EXPECT_EQ(op ? std::to_string(static_cast<int>(*op)) : op.error().message, c.result);
    }
    // This round trip shows that the written form can be read back, but does not fix which of the
    // accepted encodings the writer picks.
    BinaryWriter writer;
    write_binary_filter_operator(FilterOperator::GreaterThan, writer);
    BinaryReader back(writer.bytes());
    EXPECT_EQ(read_binary_filter_operator(back).value(), FilterOperator::GreaterThan);
}

}  // namespace
}  // namespace velvary::zorbin
