// What the text mode and the buffered reader's options do beyond the daemon's own
// rules when a caller asks: paths of failing values, refused unknown keys,
// skipped values walked without the nesting limit, and the long-array text.

#include "velvary/protocol/records/web_state.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velvary::protocol {
namespace {

// Its RecordOf asks for unknown keys to be refused; with a single required field it also serves
// for the missing-field and too-long-array errors.
struct Strict {
    std::string name;
    friend bool operator==(const Strict&, const Strict&) = default;
};

enum class Shade { light, dark };

// Both fields may be left out, and the tests then expect shade light and level 0 in the written
// text.
struct Tinted {
    Shade shade = Shade::light;
    std::uint8_t level = 0;
    friend bool operator==(const Tinted&, const Tinted&) = default;
};

// Holds the strict record in a list and in a map, so a failing path can run through an index as
// well as a key.
struct Holder {
    std::vector<Strict> items;
    std::map<std::string, Strict> by_key;
    friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace

// The specialisations sit outside the unnamed namespace because they have to be declared in a
// namespace that encloses the primary template, and before the first read that needs them.
template <>
struct RecordOf<Strict> {
    static constexpr std::string_view expecting = "struct Strict";
    // The text reader acts on this only when its option refuse_unknown is set as well.
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{field("name", &Strict::name, Read::required)};
};

template <>
struct EnumOf<Shade> {
    static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};

template <>
struct RecordOf<Tinted> {
    static constexpr std::string_view expecting = "struct Tinted";
    // The order here is also the order of the array form, so ["dark",1] gives shade dark and level
    // 1.
    static constexpr auto fields = std::tuple{
        field("shade", &Tinted::shade, Read::defaulted),
        field("level", &Tinted::level, Read::defaulted),
    };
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

// Gives "read" for success, so a test can compare both outcomes with one string; the error text
// includes the line and column.
std::string text_error(std::string_view text, TextOptions options) {
    auto r = from_json_text<Holder>(text, {}, options);
    return r ? std::string("read") : r.error().text();
}

TEST(ReaderOptions, UnknownKeysOfStrictRecords) {
    const std::string_view text = R"({"items":[{"name":"a","x":1}]})";
    EXPECT_EQ(text_error(text, {}), "read");
    // Column 25 is the closing quote of the key x, so the error points at the key and not at its
    // value.
    EXPECT_EQ(text_error(text, {.refuse_unknown = true}), "unknown field `x`, expected `name` at line 1 column 25");
    // Records that do not declare it keep skipping.
    EXPECT_EQ(text_error(R"({"y":1})", {.refuse_unknown = true}), "read");
}

TEST(ReaderOptions, SkippedValuesAndTheNestingLimit) {
    // The brackets start at column 9, after the eight characters that open the object and name the
    // key. The outer object is the first level, so the 127th bracket opens level 128 and stands at
    // column 135, where the default limit stops the walk.
    const std::string text = R"({"junk":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(text_error(text, {}), "recursion limit exceeded at line 1 column 135");
    EXPECT_EQ(text_error(text, {.skipped = json::Nesting::unbounded}), "read");
}

TEST(ReaderOptions, PathOfTheFailingValue) {
    struct Case {
        std::string_view text;
        std::string_view path;
    };
    // A missing field belongs to the record that lacks it, so the second path ends at m and not at
    // name. A record in array form adds an index, which is why the third path ends in [0].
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
    // The inner array is a Strict in array form with one value too many; a fresh value is parsed
    // for each read.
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

namespace velvary::protocol {
namespace {

TEST(ReaderOptions, BufferedReadsAsAsked) {
    struct Case {
        std::string_view text;
        ReadOptions options;
        std::string_view outcome;
    };
    // Both values of the first document are wrong, so the error tells which key was read first:
    // shade as given, level once the keys are sorted.
    const Case cases[] = {
        // Entries in the order given, or sorted by key with the later repeat winning.
        {R"({"shade":7,"level":"x"})", {}, "invalid type: integer `7`, expected string or map"},
        {R"({"shade":7,"level":"x"})", {.sorted_keys = true}, "invalid type: string \"x\", expected u8"},
        {R"({"level":1,"level":2})", {.sorted_keys = true}, R"({"shade":"light","level":2})"},
        // A unit given as an empty object.
        {R"({"shade":{"dark":{}}})", {}, R"({"shade":"dark","level":0})"},
        {R"({"shade":{"dark":{}}})", {.unit_only_null = true}, "invalid type: map, expected unit"},
        {R"({"shade":{"dark":null}})", {.unit_only_null = true}, R"({"shade":"dark","level":0})"},
        {R"({"shade":{"pale":null}})", {.unit_only_null = true}, "unknown variant `pale`, expected `light` or `dark`"},
        // Whole floats in errors.
        {R"({"level":2.0})", {}, "invalid type: floating point `2.0`, expected u8"},
        {R"({"level":2.0})", {.whole_floats_plain = true}, "invalid type: floating point `2`, expected u8"},
        {R"({"level":2.5})", {.whole_floats_plain = true}, "invalid type: floating point `2.5`, expected u8"},
        {R"(["dark",1,2])", {}, "invalid length 3, expected 2 elements in sequence"},
        {R"(["dark",1,2])", {.long_array_fewer = true}, "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        const json::Value node = json::parse(c.text).value();
        auto r = read<Tinted>(node, c.options);
        EXPECT_EQ(r ? to_json(*r) : r.error().text(), c.outcome) << c.text;
        if (!r) {
            // A read from a parsed value reports no line or column, unlike the text reader above.
            EXPECT_FALSE(r.error().has_position()) << c.text;
        }
    }
}

}  // namespace
}  // namespace velvary::protocol
