// The declaration layer itself, on records declared here: rules that the
// party records do not all exercise (null when absent, the index kind, a
// one-field record, a record of which nothing is written).

#include "record_test_support.hpp"

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

struct Sparse {
    std::optional<std::string> note;
    std::vector<std::string> tags;
    bool flag = false;
    std::optional<std::uint64_t> at;
    std::uint8_t level = 7;
    friend bool operator==(const Sparse&, const Sparse&) = default;
};

struct Quiet {
    std::optional<std::string> note;
    std::vector<std::string> tags;
    friend bool operator==(const Quiet&, const Quiet&) = default;
};

struct Single {
    std::uint64_t position = 0;
    friend bool operator==(const Single&, const Single&) = default;
};

}  // namespace

template <>
struct velvary::protocol::RecordOf<Sparse> {
    static constexpr std::string_view expecting = "struct Sparse";
    static constexpr auto fields = std::tuple{
        field("note", &Sparse::note, Read::optional, Write::null_absent),
        field("tags", &Sparse::tags, Read::defaulted, Write::omit_empty),
        field("flag", &Sparse::flag, Read::defaulted, Write::omit_false),
        field<kind::Optional<kind::Index>>("at", &Sparse::at, Read::optional, Write::omit_absent),
        field("level", &Sparse::level, Read::defaulted, Write::omit_default),
    };
};

template <>
struct velvary::protocol::RecordOf<Quiet> {
    static constexpr std::string_view expecting = "struct Quiet";
    static constexpr auto fields = std::tuple{
        field("note", &Quiet::note, Read::optional, Write::omit_absent),
        field("tags", &Quiet::tags, Read::defaulted, Write::omit_empty),
    };
};

template <>
struct velvary::protocol::RecordOf<Single> {
    static constexpr std::string_view expecting = "struct variant Message::Single";
    static constexpr auto fields = std::tuple{field<kind::Index>("position", &Single::position, Read::required)};
};

TEST(RecordFramework, WritingRules) {
    EXPECT_EQ(to_json(Sparse{}), "{\"note\":null}");
    EXPECT_EQ(outcome_of<Sparse>("{}"), "{\"note\":null}");
    EXPECT_EQ(outcome_of<Sparse>("{\"note\":\"n\",\"tags\":[\"t\"],\"flag\":true,\"at\":0,\"level\":8}"),
              "{\"note\":\"n\",\"tags\":[\"t\"],\"flag\":true,\"at\":0,\"level\":8}");
    // A default other than zero comes from the member's initialiser.
    EXPECT_EQ(read<Sparse>(parse_json("{}")).value().level, 7);
    EXPECT_EQ(outcome_of<Sparse>("{\"level\":7}"), "{\"note\":null}");
    EXPECT_EQ(outcome_of<Sparse>("{\"at\":-1}"), "error: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(outcome_of<Sparse>("[]"), "{\"note\":null}");
    EXPECT_EQ(outcome_of<Sparse>("[null,[],false,null,7,1]"), "error: invalid length 6, expected 5 elements in sequence");
}

TEST(RecordFramework, NothingWrittenGivesEmptyObject) {
    EXPECT_EQ(to_json(Quiet{}), "{}");
    EXPECT_EQ(outcome_of<Quiet>("{\"tags\":[],\"note\":null}"), "{}");
    std::string out;
    bool first = true;
    Sparse sparse;
    sparse.note = "x";
    write_fields(out, sparse, first);
    EXPECT_EQ(out, "\"note\":\"x\"");
    EXPECT_FALSE(first);
}

TEST(RecordFramework, OneFieldRecordTexts) {
    EXPECT_EQ(outcome_of<Single>("[3]"), "{\"position\":3}");
    EXPECT_EQ(outcome_of<Single>("[]"), "error: invalid length 0, expected struct variant Message::Single with 1 element");
    EXPECT_EQ(outcome_of<Single>("[1,2]"), "error: invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(outcome_of<Single>("true"), "error: invalid type: boolean `true`, expected struct variant Message::Single");
    EXPECT_EQ(outcome_of<Single>("{\"position\":1.5}"), "error: invalid type: floating point `1.5`, expected usize");
}

TEST(RecordFramework, ErrorsComeInInputOrder) {
    // The first refusal met ends the read: a bad value before a repeated key,
    // a repeated key before a missing one, elements before the array length.
    EXPECT_EQ(outcome_of<Single>("{\"position\":-1,\"position\":1}"),
              "error: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(outcome_of<Sparse>("{\"flag\":true,\"flag\":1,\"note\":5}"), "error: duplicate field `flag`");
    EXPECT_EQ(outcome_of<Single>("[-1,2]"), "error: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(outcome_of<Sparse>("{\"note\":5}"), "error: invalid type: integer `5`, expected a string");
}

TEST(RecordFramework, MatcherGivesDeclarationPositions) {
    EXPECT_EQ(RecordReader<Sparse>::match("note"), 0u);
    EXPECT_EQ(RecordReader<Sparse>::match("level"), 4u);
    EXPECT_EQ(RecordReader<Sparse>::match("Level"), RecordReader<Sparse>::skip);
    EXPECT_EQ(RecordReader<Sparse>::match(""), RecordReader<Sparse>::skip);
    EXPECT_EQ(RecordReader<Sparse>::match("leve"), RecordReader<Sparse>::skip);
}

namespace {

// A second driver of the same declaration: keys walked in the text, values
// buffered one at a time, errors placed where reading stood.
template <class R>
Result<R> read_from_text(std::string_view text) {
    json::Scanner sc(text);
    RecordReader<R> reader;
    auto placed = [&](Error e) { return std::unexpected(sc.error_here(std::move(e.message))); };
    if (sc.peek_token() != json::Token::object) return std::unexpected(sc.invalid_type_here(RecordOf<R>::expecting));
    if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
    for (;;) {
        auto key = sc.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const std::size_t pos = reader.match(**key);
        if (pos != RecordReader<R>::skip) {
            if (auto m = reader.mark(pos); !m) return placed(m.error());
        }
        if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
        if (pos == RecordReader<R>::skip) {
            if (auto s = sc.skip_value(); !s) return std::unexpected(s.error());
            continue;
        }
        auto value = sc.read_value();
        if (!value) return std::unexpected(value.error());
        if (auto r = reader.read_field(pos, *value); !r) return placed(r.error());
    }
    auto done = reader.finish_object();
    if (!done) return placed(done.error());
    return done;
}

}  // namespace

TEST(RecordFramework, AnotherModeDrivesTheSameDeclaration) {
    auto good = read_from_text<Sparse>("{\"junk\":[1,{}],\"flag\":true,\"level\":3}");
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_TRUE(good->flag);
    EXPECT_EQ(good->level, 3);
    EXPECT_EQ(read_from_text<Sparse>("{\"flag\":true,\n\"flag\":false}").error().text(),
              "duplicate field `flag` at line 2 column 6");
    EXPECT_EQ(read_from_text<Single>("{}").error().text(), "missing field `position` at line 1 column 2");
    EXPECT_EQ(read_from_text<Single>("{\"position\":-2}").error().text(),
              "invalid value: integer `-2`, expected usize at line 1 column 14");
}
