/*
 * Checks the readers that turn JSON text into filter parameters, migration progress, diffs and
 * decoded secrets. Filter parameters, diffs and secrets are read from an object or from an array
 * holding the fields in order. Error texts are compared word for word, often with line and column,
 * so a change in wording or in where a reader stops shows up here. Errors about secrets differ in
 * that they name only the kind of a wrong value, never its content.
 */
#include "velvary/zorbin/json_records.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

// The span borrows the text, so the characters must outlive the parse call; the string literals
// used here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class R>
std::string failure(const json::Result<R>& r) {
    // Success gives "read", so a text that should have been refused fails the comparison instead
    // of having its absent error accessed.
    return r ? std::string("read") : r.error().text();
}

TEST(JsonRecords, FilterParams) {
    // The same record is expected from the object form without an operator, from the array form
    // with null in that place, and from an object with an unknown field.
    const std::vector<FilterParam> one{{"p", "v", std::nullopt}};
    EXPECT_EQ(parse_filter_param_json(R"([{"property":"p","value":"v"}])").value(), one);
    EXPECT_EQ(parse_filter_param_json(R"([["p","v",null]])").value(), one);
    EXPECT_EQ(parse_filter_param_json(R"([{"property":"p","x":{"a":[1,{"b":[]}]},"value":"v"}])").value(), one);
    EXPECT_EQ(parse_filter_param_json(R"([{"property":"p","value":"v","operator":">="}])").value().at(0).op, ">=");
    EXPECT_EQ(parse_filter_param_json("[]\n").value(), std::vector<FilterParam>{});
    // Skipped values are walked without the nesting limit.
    std::string deep = R"([{"property":"p","value":"v","junk":)" + std::string(500, '[') + std::string(500, ']') + "}]";
    EXPECT_EQ(parse_filter_param_json(deep).value(), one);

    struct Case {
        std::string_view text;
        std::string message;
    };
    // Columns count the characters consumed so far. In [["p","v"]] the inner closing bracket is
    // the 10th character, where the shortage is noticed; a duplicate field is reported at the end
    // of its second name, column 27. A wrong top-level type is refused before anything is
    // consumed, hence column 0. In the array form the operator cannot be left out, only set to
    // null, and a fourth element counts as trailing characters.
    const Case cases[] = {
        {R"([["p","v"]])", "invalid length 2, expected struct FilterParam with 3 elements at line 1 column 10"},
        {R"([{"property":"p","value":5}])", "invalid type: integer `5`, expected a string at line 1 column 26"},
        {R"([{"property":"p","property":"q","value":"v"}])", "duplicate field `property` at line 1 column 27"},
        {R"([{"value":"v"}])", "missing field `property` at line 1 column 14"},
        {R"([{}])", "missing field `property` at line 1 column 3"},
        {R"([["p","v",null,1]])", "trailing characters at line 1 column 16"},
        {R"([["p","v",null,]])", "trailing comma at line 1 column 16"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([5])", "invalid type: integer `5`, expected struct FilterParam at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure(parse_filter_param_json(c.text)), c.message);
    }
}

TEST(JsonRecords, ProgressState) {
    // The cursor is an array of byte values, not a string, so each number must lie within 0 to
    // 255.
    auto state = parse_progress_state_json(bytes_of(R"({"done":1,"total":2,"cursor":[0,255]})"));
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, (MigrationState{1, 2, {0, 255}}));
    EXPECT_TRUE(failure(parse_progress_state_json(bytes_of(R"({"done":1,"total":2,"cursor":[256]})")))
                    .starts_with("invalid value: integer `256`, expected u8"));
    EXPECT_TRUE(failure(parse_progress_state_json(bytes_of(R"({"done":-1,"total":2,"cursor":[]})")))
                    .starts_with("invalid value: integer `-1`, expected u64"));
    // A fraction is a wrong type, whereas -1 is an integer with a wrong value; 01 fails earlier
    // still, as JSON numbers may not have leading zeros.
    EXPECT_TRUE(failure(parse_progress_state_json(bytes_of(R"({"done":1.5,"total":2,"cursor":[]})")))
                    .starts_with("invalid type: floating point `1.5`, expected u64"));
    EXPECT_TRUE(failure(parse_progress_state_json(bytes_of(R"({"done":01,"total":2,"cursor":[]})")))
                    .starts_with("invalid number"));
}

TEST(JsonRecords, Diff) {
    auto diff = parse_diff_json(bytes_of(R"({"pull":[],"push":[]})"));
    ASSERT_TRUE(diff) << diff.error().text();
    // The fields remove, removeCommits and pullFrom may be absent and then stay empty, but an
    // explicit null is refused below.
    EXPECT_EQ(*diff, DiffJson{});
    auto full = parse_diff_json(bytes_of(
        R"({"pull":["a"],"push":["b"],"remove":["c"],"removeCommits":{"k":"x","k":"y"},"pullFrom":{"d":{"p":-3}}})"));
    ASSERT_TRUE(full) << full.error().text();
    // In a map of data a repeated key is allowed and the last one wins, unlike a repeated field of
    // a filter parameter, which is an error.
    EXPECT_EQ(full->remove_commits.at("k"), "y");
    EXPECT_EQ(full->pull_from.at("d").at("p"), -3);
    // 2147483648 is one more than the largest i32.
    EXPECT_TRUE(failure(parse_diff_json(bytes_of(R"({"pull":[],"push":[],"pullFrom":{"d":{"p":2147483648}}})")))
                    .starts_with("invalid value: integer `2147483648`, expected i32"));
    EXPECT_TRUE(failure(parse_diff_json(bytes_of(R"({"pull":[],"push":[],"remove":null})")))
                    .starts_with("invalid type: null, expected a sequence"));
    // The outer array is taken as the record in array form, so "a" sits where the pull list
    // belongs.
    EXPECT_TRUE(failure(parse_diff_json(bytes_of(R"(["a"])"))).starts_with("invalid type: string \"a\", expected a sequence"));
    // 0xFF can never occur in UTF-8, so the reader refuses the string.
    EXPECT_TRUE(failure(parse_diff_json(bytes_of("{\"pull\":[\"\xff\"],\"push\":[]}"))).starts_with("invalid unicode code point"))
        << failure(parse_diff_json(bytes_of("{\"pull\":[\"\xff\"],\"push\":[]}")));
}

TEST(JsonRecords, DecodedSecret) {
    auto secret = parse_decoded_secret_json(bytes_of(R"({"privateKey":"k","subject":"notes/1"})"));
    ASSERT_TRUE(secret) << secret.error().text();
    EXPECT_EQ(secret->private_key, "k");
    EXPECT_EQ(secret->subject, Subject::parse("notes/1"));
    // In the object form the drive may be left out, while the array form needs all three elements,
    // as the two-element case below shows.
    EXPECT_FALSE(secret->initial_drive);
    auto with_drive = parse_decoded_secret_json(bytes_of(R"(["k","zorbin:agent:x","zorbin:d"])"));
    ASSERT_TRUE(with_drive) << with_drive.error().text();
    EXPECT_EQ(with_drive->initial_drive->fmt(), "zorbin:d");
    EXPECT_EQ(failure(parse_decoded_secret_json(bytes_of(R"(["k","s"])"))),
              "invalid length 2, expected struct DecodedSecret with 3 elements at line 1 column 9");
    EXPECT_EQ(failure(parse_decoded_secret_json(bytes_of("{}"))), "missing field `privateKey` at line 1 column 2");
    // The message says "integer" without the number, where the filter parameter reader would quote
    // `5`.
    EXPECT_EQ(failure(parse_decoded_secret_json(bytes_of(R"({"privateKey":"k","subject":5})"))),
              "invalid type: integer, expected a string at line 1 column 29");
    // Nothing of the secret's text is quoted back.
    for (std::string_view text : {R"({"privateKey":12345678,"subject":"s"})", R"({"privateKey":"k","subject":"s","initial_drive":true})",
                                  R"("sekrit-key-material")", R"({"privateKey":["sekrit"],"subject":"s"})"}) {
        auto refused = parse_decoded_secret_json(bytes_of(text));
        ASSERT_FALSE(refused) << text;
        const std::string message = refused.error().text();
        EXPECT_EQ(message.find("12345678"), std::string::npos) << message;
        EXPECT_EQ(message.find("sekrit"), std::string::npos) << message;
        EXPECT_EQ(message.find("true"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace velvary::zorbin
