/*
 * Drives Scanner step by step, the way a message reader does, and pins the values, errors and
 * positions that come out. The small readers here follow one pattern: peek at the token, open the
 * container, loop over next_key or next_element, read or skip each value, then call finish. The
 * scanner holds the position and the nesting budget between calls, so an error made with
 * error_here depends on what was consumed before it. Further tests cover skipping, very deep
 * nesting and the position rules.
 */
#include <gtest/gtest.h>

#include <array>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

namespace {

// A small tag dispatcher in the way message readers use the scanner: the tag
// may stand anywhere, every other member is kept as a buffered value.
struct Tagged {
    std::string tag;
    // Holds an Object after the object form and an Array after the array form, in both cases
    // without the tag and in the order of the text.
    Value body;
};

constexpr std::array<std::string_view, 3> tags{"pause", "resume", "leave_party"};

Result<std::string> read_tag(Scanner& sc) {
    if (sc.peek_token() != Token::string) return std::unexpected(sc.invalid_type_here("variant identifier"));
    auto tag = sc.read_string();
    if (!tag) return tag;
    for (auto t : tags) {
        if (t == *tag) return tag;
    }
    // Only the message is taken over; error_here adds the position of the last byte read, which is
    // the closing quote of the tag.
    return std::unexpected(sc.error_here(unknown_variant(*tag, tags).message));
}

// Reads an object with a "type" member or an array that starts with the tag. Members are buffered
// as values because the tag may come last, and only then is it known what they belong to. Errors
// are returned at once, so the first fault in the text decides the message.
Result<Tagged> dispatch(std::string_view text, ParseOptions options = {}) {
    Scanner sc(text, options);
    Tagged out;
    const Token first = sc.peek_token();
    if (first == Token::object) {
        if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
        Object members;
        std::optional<std::string> tag;
        for (;;) {
            auto key = sc.next_key();
            if (!key) return std::unexpected(key.error());
            // next_key has three outcomes: an error, a key, or an empty optional once the closing
            // brace is consumed.
            if (!*key) break;
            if (**key == "type") {
                // Checked before the colon is read, so the error points at the end of the second
                // key: column 22 in {"type":"pause","type":"resume"}.
                if (tag) return std::unexpected(sc.error_here(duplicate_field("type").message));
                if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
                auto t = read_tag(sc);
                if (!t) return std::unexpected(t.error());
                tag = std::move(*t);
                continue;
            }
            if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
            auto v = sc.read_value();
            if (!v) return std::unexpected(v.error());
            members.emplace_back(std::move(**key), std::move(*v));
        }
        // The closing brace is already consumed here, so "{}" reports column 2.
        if (!tag) return std::unexpected(sc.error_here(missing_field("type").message));
        out.tag = std::move(*tag);
        out.body = Value(std::move(members));
    } else if (first == Token::array) {
        if (auto r = sc.begin_array(); !r) return std::unexpected(r.error());
        // The tag must be the first element; an empty array is reported as a missing field, just
        // like an empty object.
        auto more = sc.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(sc.error_here(missing_field("type").message));
        auto t = read_tag(sc);
        if (!t) return std::unexpected(t.error());
        out.tag = std::move(*t);
        Array rest;
        for (;;) {
            auto next = sc.next_element();
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            auto v = sc.read_value();
            if (!v) return std::unexpected(v.error());
            rest.push_back(std::move(*v));
        }
        out.body = Value(std::move(rest));
    } else if (first == Token::end || first == Token::other) {
        auto v = sc.read_value();  // gives the syntax error
        // error() needs a failed result, so this branch may only take tokens that no value can
        // begin with.
        return std::unexpected(v.error());
    } else {
        return std::unexpected(sc.invalid_type_here("internally tagged enum ClientMessage"));
    }
    // Only whitespace may follow the message; {"type":"pause"} x fails at column 18.
    if (auto f = sc.finish(); !f) return std::unexpected(f.error());
    return out;
}

// Folds success and failure into one string, so that a single table can expect either.
std::string outcome(std::string_view text, ParseOptions options = {}) {
    auto r = dispatch(text, options);
    if (!r) return r.error().text();
    return r->tag + " " + to_string(r->body);
}

}  // namespace

TEST(JsonScanner, TagDispatchTexts) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // A wrong type is placed by what had to be read to describe it. A scalar is consumed, so
    // {"type": 4} gives column 10, the digit itself. A container is only looked at, so {"type":
    // [1]} gives column 9, the blank before the bracket.
    const Case cases[] = {
        {R"({"type":"pause"})", "pause {}"},
        {R"({"player_id": "p1", "type": "leave_party"})", R"(leave_party {"player_id":"p1"})"},
        {R"({"type": "pause", "seat": 5, "x": [1, 2]})", R"(pause {"seat":5,"x":[1,2]})"},
        {R"({"type": "pa\u0075se"})", "pause {}"},
        {"{\"type\":\"pause\"}\n", "pause {}"},
        {R"(["pause"])", "pause []"},
        {R"(["pause", 1, {"b":2}])", R"(pause [1,{"b":2}])"},
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"lobby":"x"})", "missing field `type` at line 1 column 13"},
        {R"({"type": 4})", "invalid type: integer `4`, expected variant identifier at line 1 column 10"},
        {R"({"type": null})", "invalid type: null, expected variant identifier at line 1 column 13"},
        {R"({"type": [1]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
        {R"({"type": {"a":1}})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {R"([4])", "invalid type: integer `4`, expected variant identifier at line 1 column 2"},
        {R"({"type": "Pause"})",
         "unknown variant `Pause`, expected one of `pause`, `resume`, `leave_party` at line 1 column 16"},
        {R"({"type":"pause","type":"resume"})", "duplicate field `type` at line 1 column 22"},
        {R"("pause")", "invalid type: string \"pause\", expected internally tagged enum ClientMessage at line 1 column 7"},
        {"null", "invalid type: null, expected internally tagged enum ClientMessage at line 1 column 4"},
        {"2.50", "invalid type: floating point `2.5`, expected internally tagged enum ClientMessage at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"x", "expected value at line 1 column 1"},
        {R"({"type":"pause"} x)", "trailing characters at line 1 column 18"},
        {R"({"x":[1,2,], "type":"pause"})", "trailing comma at line 1 column 11"},
        {R"({"x":[1 2], "type":"pause"})", "expected `,` or `]` at line 1 column 9"},
        {R"({"type":"pause",})", "trailing comma at line 1 column 17"},
        {R"({"type":"pause" "x":1})", "expected `,` or `}` at line 1 column 17"},
        {R"({"type" "pause"})", "expected `:` at line 1 column 9"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"type":"pause")", "EOF while parsing an object at line 1 column 15"},
        {R"(["pause",)", "EOF while parsing a value at line 1 column 9"},
        {R"(["pause")", "EOF while parsing a list at line 1 column 8"},
        {R"({"type":"pa)", "EOF while parsing a string at line 1 column 11"},
        {"{\n  \"x\": 1,\n  \"type\": 7\n}", "invalid type: integer `7`, expected variant identifier at line 3 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << "input: " << c.text;
}

TEST(JsonScanner, MessageNestingBudget) {
    // The message object is the first level: 126 arrays inside it read, 127 do not.
    auto message = [](std::size_t arrays) {
        // The text before the arrays is 20 bytes long. With 127 arrays the last bracket is the
        // 128th level and stands at 20 + 127 = 147, the column expected below.
        return R"({"type":"pause","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_EQ(outcome(message(126)).substr(0, 6), "pause ");
    EXPECT_EQ(outcome(message(127)), "recursion limit exceeded at line 1 column 147");
    // the budget is per caller
    EXPECT_EQ(outcome(R"({"type":"pause","x":[[1]]})", ParseOptions{3}), "recursion limit exceeded at line 1 column 22");
    EXPECT_EQ(outcome(R"({"type":"pause","x":[1]})", ParseOptions{3}), "pause {\"x\":[1]}");
}

TEST(JsonScanner, SyntaxFaultBeforeLateTagWins) {
    // The members are read in order, so the second comma at column 10 ends the read before the
    // unknown tag is reached.
    EXPECT_EQ(outcome(R"({"x": [1,,2], "type": "bogus"})"), "expected value at line 1 column 10");
}

TEST(JsonScanner, ReadStringRefusesOtherValues) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A value that is itself malformed gives its syntax error and not a type error: "1.5e" runs
    // into the end of input and "nulx" fails at its fourth byte.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {" -12 ", "invalid type: integer `-12`, expected a string at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {"null", "invalid type: null, expected a string at line 1 column 4"},
        {"  [\"a\"]", "invalid type: sequence, expected a string at line 1 column 2"},
        {"{}", "invalid type: map, expected a string at line 1 column 0"},
        {"1.5e", "EOF while parsing a value at line 1 column 4"},
        {"nulx", "expected ident at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"]", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        Scanner sc(c.text);
        auto s = sc.read_string();
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().text(), c.error) << c.text;
    }
    Scanner ok(R"(  "a\"b"  )");
    EXPECT_EQ(*ok.read_string(), "a\"b");
    // Reading leaves the scanner right behind the closing quote, and finish then takes the
    // trailing blanks.
    EXPECT_TRUE(ok.finish());
}

TEST(JsonScanner, ArrayFormOfARecord) {
    // A two-field record read from its array form: a third element is refused.
    auto read_pair = [](std::string_view text) -> std::string {
        Scanner sc(text);
        // The token isn't peeked at first, so a string in place of the array gets the general
        // "expected value".
        if (auto r = sc.begin_array(); !r) return r.error().text();
        std::string got;
        for (int field = 0; field < 2; ++field) {
            auto more = sc.next_element();
            if (!more) return more.error().text();
            // At this point field equals the number of elements already read, so ["a"] reports
            // length 1 and an empty array length 0.
            if (!*more) return sc.error_here(invalid_length(field, "struct Pair with 2 elements").message).text();
            auto v = sc.read_value();
            if (!v) return v.error().text();
            // to_string keeps the quotes, which is why two strings come out as "a""b".
            got += to_string(*v);
        }
        // next_element would accept a third element, so the end is demanded explicitly. end_array
        // looks past a comma to choose its message: before "c" it reports trailing characters,
        // before the bracket a trailing comma, both at column 10.
        if (auto e = sc.end_array(); !e) return e.error().text();
        if (auto f = sc.finish(); !f) return f.error().text();
        return got;
    };
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    const Case cases[] = {
        {R"(["a","b"])", R"("a""b")"},
        {R"([ "a" , "b" ] )", R"("a""b")"},
        {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
        {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        {R"(["a","b",])", "trailing comma at line 1 column 10"},
        {R"(["a","b")", "EOF while parsing a list at line 1 column 8"},
        {R"(["a","b" x)", "trailing characters at line 1 column 10"},
        {R"(["a",])", "trailing comma at line 1 column 6"},
        {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {R"("a")", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pair(c.text), c.outcome) << "input: " << c.text;
}

TEST(JsonScanner, SkipValue) {
    struct Case {
        std::string_view text;
        std::string_view outcome;  // empty: skipped to the end
    };
    // Skipping checks less than parsing and words some faults differently. "[1,]" gives "expected
    // value" where parse says "trailing comma", and "[" ends while parsing a value and not a list.
    // A control character in a string is placed one column earlier than by parse. Range and
    // surrogate pairing aren't checked, as no value is built.
    const Case cases[] = {
        {R"({"a":[1,{"b":null}],"c":"x\"y"} )", ""},
        {"-0.5e-3", ""},
        {"1e999", ""},  // only the syntax matters for a skipped number
        {R"("\uDC00")", ""},
        {"[1,]", "expected value at line 1 column 4"},
        {R"({"a":1,})", "key must be a string at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a value at line 1 column 1"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        Scanner sc(c.text);
        auto r = sc.skip_value();
        if (c.outcome.empty()) {
            // Both calls must succeed; finish shows that the skip stopped at the end of the value
            // and not somewhere inside it.
            EXPECT_TRUE(r && sc.finish()) << c.text << ": " << (r ? "" : r.error().text());
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.outcome) << c.text;
        }
    }
}

TEST(JsonScanner, SkipNestingCountedOrNot) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    {
        Scanner sc(deep);
        // 200 levels exceed the default budget, so a counted skip stops at the 128th bracket just
        // as parse does.
        auto r = sc.skip_value(Nesting::counted);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
    }
    {
        Scanner sc(deep);
        EXPECT_TRUE(sc.skip_value(Nesting::unbounded));
        EXPECT_TRUE(sc.finish());
        // An unbounded skip must take no units at all, or a reader going on after it would have
        // less depth left than its caller allowed.
        EXPECT_EQ(sc.depth_left(), 128u);
    }
    {
        // a counted skip gives its units back
        Scanner sc("[[[1]]] ");
        EXPECT_TRUE(sc.skip_value());
        EXPECT_EQ(sc.depth_left(), 128u);
    }
}

TEST(JsonScanner, MillionDeepWithHugeBudget) {
    const std::size_t depth = 1'000'000;
    const std::string closed = std::string(depth, '[') + std::string(depth, ']');
    // 2^40 units are far more than a million levels use, so the budget can't end the scan early
    // and the depth itself is what gets tested.
    const ParseOptions huge{std::size_t{1} << 40};
    {
        Scanner sc(closed, huge);
        EXPECT_TRUE(sc.skip_value(Nesting::counted));
        EXPECT_TRUE(sc.finish());
    }
    {
        Scanner sc(closed);
        EXPECT_TRUE(sc.skip_value(Nesting::unbounded));
        EXPECT_TRUE(sc.finish());
    }
    {
        const std::string open(depth, '[');
        Scanner sc(open, huge);
        auto r = sc.skip_value(Nesting::unbounded);
        ASSERT_FALSE(r);
        // None of the brackets is closed, so the column equals the number of brackets read.
        EXPECT_EQ(r.error().text(), "EOF while parsing a value at line 1 column 1000000");
    }
    {
        // a buffered tree this deep is built, compared and dropped without recursion
        const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
        Scanner sc(deep, huge);
        auto v = sc.read_value();
        ASSERT_TRUE(v) << v.error().text();
        // The input has no blanks and to_string writes none, so the text must come back byte for
        // byte. Writing has to cope with the depth as well.
        EXPECT_EQ(to_string(*v), deep);
    }
}

TEST(JsonScanner, ObjectWalkOfARecordWithPositions) {
    // Fields matched by key, unknown keys skipped, duplicate and missing keys refused.
    auto read = [](std::string_view text) -> std::string {
        Scanner sc(text);
        // Peeking first lets the error name the record; the value hasn't been opened yet, so a
        // sequence is reported at column 0.
        if (sc.peek_token() != Token::object) return sc.invalid_type_here("struct Marker").text();
        if (auto r = sc.begin_object(); !r) return r.error().text();
        // An empty optional means the key hasn't been seen, which tells a missing field from one
        // that holds an empty string.
        std::optional<std::string> sha, url;
        for (;;) {
            auto key = sc.next_key();
            if (!key) return key.error().text();
            if (!*key) break;
            // Picks the destination for a known key and nullptr for an unknown one. Keys are
            // compared byte for byte, so "SHA256" is unknown and the field still counts as
            // missing.
            std::optional<std::string>* slot = **key == "sha256" ? &sha : **key == "url" ? &url : nullptr;
            if (slot != nullptr && *slot) return sc.error_here(duplicate_field(**key).message).text();
            if (auto c = sc.expect_colon(); !c) return c.error().text();
            if (slot == nullptr) {
                // The value must be consumed even though it isn't wanted, because next_key expects
                // a comma or the closing brace. Its syntax is checked on the way: in the unclosed
                // notes array "url" is taken as an element, and the colon behind it fails at
                // column 34.
                if (auto s = sc.skip_value(); !s) return s.error().text();
                continue;
            }
            auto s = sc.read_string();
            if (!s) return s.error().text();
            *slot = std::move(*s);
        }
        // When both fields are missing, sha256 is the one reported.
        if (!sha) return sc.error_here(missing_field("sha256").message).text();
        if (!url) return sc.error_here(missing_field("url").message).text();
        if (auto f = sc.finish(); !f) return f.error().text();
        return *sha + " " + *url;
    };
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    const Case cases[] = {
        {R"({"url":"u","sha256":"s"})", "s u"},
        {R"({"sha256":"s","notes":{"a":[[{}]]},"url":"u"})", "s u"},
        {R"({"sha256":"s","notes":[1, 2,"url":"u"})", "expected `,` or `]` at line 1 column 34"},
        {"{\n \"sha256\": \"s\"\n}", "missing field `url` at line 3 column 1"},
        {R"({"sha256":"s","sha256":"s"})", "duplicate field `sha256` at line 1 column 22"},
        {R"({"sha256":5,"url":"u"})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"SHA256":"s","url":"u"})", "missing field `sha256` at line 1 column 24"},
        {R"(["s","u"])", "invalid type: sequence, expected struct Marker at line 1 column 0"},
        {R"("s")", "invalid type: string \"s\", expected struct Marker at line 1 column 3"},
        {R"({"sha256":"s","url":"u"} {})", "trailing characters at line 1 column 26"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.outcome) << "input: " << c.text;
}

TEST(JsonScanner, PositionsCountBytesOfTheLine) {
    Scanner sc("{\r\n  \"\xc3\xa9\": 1\n}");
    EXPECT_EQ(sc.line(), 1u);
    // Column 0 means that nothing of the line has been consumed yet.
    EXPECT_EQ(sc.column(), 0u);
    ASSERT_TRUE(sc.begin_object());
    auto key = sc.next_key();
    // Both checks are needed: the result may hold an error, and a key that was read without one
    // may still be the empty optional of a closed object.
    ASSERT_TRUE(key && *key);
    // "\r" is part of line 1; the two-byte letter counts as two columns
    EXPECT_EQ(sc.line(), 2u);
    // Two blanks, a quote, two bytes for the letter and the closing quote make 6.
    EXPECT_EQ(sc.column(), 6u);
    EXPECT_EQ(sc.error_here("x").text(), "x at line 2 column 6");
    // error_here names the last byte consumed and error_next the one after it, here the colon at
    // column 7.
    EXPECT_EQ(sc.error_next("y").text(), "y at line 2 column 7");
    EXPECT_EQ(sc.locate(missing_field("a")).text(), "missing field `a` at line 2 column 6");
    // locate leaves a position that is already set, so an error from deeper down keeps its own
    // place when it is passed up.
    EXPECT_EQ(sc.locate(error_at("kept", 9, 9)).text(), "kept at line 9 column 9");
}

TEST(JsonScanner, SingleKeyObjectOfAUnitVariant) {
    constexpr std::array<std::string_view, 2> names{"party", "player"};
    auto read = [&](std::string_view text) -> std::string {
        Scanner sc(text);
        std::string name;
        // Peeking consumes nothing, so the token can be tested again for the object form.
        if (sc.peek_token() == Token::string) {
            auto s = sc.read_string();
            if (!s) return s.error().text();
            name = *s;
        } else if (sc.peek_token() == Token::object) {
            if (auto r = sc.begin_object(); !r) return r.error().text();
            auto key = sc.next_key();
            if (!key) return key.error().text();
            if (!*key) return "empty";
            name = **key;
            // The name is checked before the colon and the value, so {"team": null} fails at
            // column 7, the end of the key, whatever value follows.
            if (name != names[0] && name != names[1]) return sc.error_here(unknown_variant(name, names).message).text();
            if (auto c = sc.expect_colon(); !c) return c.error().text();
            // The value must be null. skip_value alone would accept a value of another kind, so
            // the token is tested before it is consumed.
            if (sc.peek_token() != Token::null) return sc.invalid_type_here("unit").text();
            if (auto v = sc.skip_value(); !v) return v.error().text();
            // Demands the closing brace right after the value; a second key is refused at column
            // 15, the last byte of null.
            if (auto e = sc.end_object(); !e) return e.error().text();
            // end_object has to return the unit that begin_object took, otherwise each variant
            // read this way would shrink the depth left for the rest of a message.
            if (sc.depth_left() != 128) return "budget not given back";
        } else {
            // Nothing has been consumed, so error_next is used to point at the value itself: null
            // is refused at column 1, where error_here would give column 0.
            return sc.error_next("expected value").text();
        }
        // Checks the name from the string form, where the position is the closing quote: column 6
        // for "team".
        if (name != names[0] && name != names[1]) return sc.error_here(unknown_variant(name, names).message).text();
        if (auto f = sc.finish(); !f) return f.error().text();
        return name;
    };
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    const Case cases[] = {
        {R"("player")", "player"},
        {R"({"player": null})", "player"},
        {R"( { "party" : null } )", "party"},
        {R"("team")", "unknown variant `team`, expected `party` or `player` at line 1 column 6"},
        {R"({"team": null})", "unknown variant `team`, expected `party` or `player` at line 1 column 7"},
        {R"({"player": {}})", "invalid type: map, expected unit at line 1 column 11"},
        {R"({"player": 1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
        {R"({"player": null, "party": null})", "expected value at line 1 column 15"},
        {R"({"player": null)", "EOF while parsing an object at line 1 column 15"},
        {"null", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.outcome) << "input: " << c.text;
}
