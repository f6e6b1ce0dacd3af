// What the text mode and the parsed-value reader do beyond the daemon's own
// rules when a caller asks: paths of failing values, refused unknown keys,
// skipped values walked without the nesting limit, and the long-array text.

#include "velvary/protocol/records/web_state.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velvary::protocol {
namespace {

struct Strict {
    std::string name;
    friend bool operator==(const Strict&, const Strict&) = default;
};

struct Holder {
    std::vector<Strict> items;
    std::map<std::string, Strict> by_key;
    friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace

template <>
struct RecordOf<Strict> {
    static constexpr std::string_view expecting = "struct Strict";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{field("name", &Strict::name, Read::required)};
};

template <>
struct RecordOf<Holder> {
    static constexpr std::string_view expecting = "struct Holder";
    static constexpr auto fields = std::tuple{
        field("items", &Holder::items, Read::defaulted),
        field("by_key", &Holder::by_key, Read::defaulted),
    };
};

namespace {

std::string text_error(std::string_view text, TextOptions options) {
    auto r = from_json_text<Holder>(text, {}, options);
    return r ? std::string("read") : r.error().text();
}

TEST(ReaderOptions, UnknownKeysOfStrictRecords) {
    const std::string_view text = R"({"items":[{"name":"a","x":1}]})";
    EXPECT_EQ(text_error(text, {}), "read");
    EXPECT_EQ(text_error(text, {.refuse_unknown = true}), "unknown field `x`, expected `name` at line 1 column 25");
    // Records that do not declare it keep skipping.
    EXPECT_EQ(text_error(R"({"y":1})", {.refuse_unknown = true}), "read");
}

TEST(ReaderOptions, SkippedValuesAndTheNestingLimit) {
    const std::string text = R"({"junk":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(text_error(text, {}), "recursion limit exceeded at line 1 column 135");
    EXPECT_EQ(text_error(text, {.skipped = json::Nesting::unbounded}), "read");
}

TEST(ReaderOptions, PathOfTheFailingValue) {
    struct Case {
        std::string_view text;
        std::string_view path;
    };
    const Case cases[] = {
        {R"({"items":[{"name":"a"},{"name":5}]})", "items[1].name"},
        {R"({"by_key":{"k":{"name":"a"},"m":{}}})", "by_key.m"},
        {R"({"items":[["a"],[5]]})", "items[1][0]"},
        {R"({"items":7})", "items"},
        {R"([)", ""},
    };
    for (const auto& c : cases) {
        json::Scanner sc(c.text);
        TextSource source(sc, {.track_path = true});
        EXPECT_FALSE(read_text<Holder>(source).has_value()) << c.text;
        EXPECT_EQ(source.failed_path(), c.path) << c.text;
        // Without tracking there is no path.
        json::Scanner again(c.text);
        TextSource untracked(again);
        EXPECT_FALSE(read_text<Holder>(untracked).has_value());
        EXPECT_EQ(untracked.failed_path(), "");
    }
}

TEST(ReaderOptions, ParsedLongArrays) {
    auto value = [] { return json::parse(R"({"items":[["a","b"]]})").value(); };
    EXPECT_EQ(read<Holder>(value(), parsed_value_options).error().text(),
              "invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(read<Holder>(value(), {.sorted_keys = true, .long_array_fewer = true}).error().text(),
              "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(read<Holder>(json::parse(R"({"items":[{"name":"a","x":1}]})").value(), parsed_value_options)
                  .error()
                  .text(),
              "unknown field `x`, expected `name`");
}

}  // namespace
}  // namespace velvary::protocol
