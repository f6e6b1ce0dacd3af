// The shelf file, launch specs and install markers read straight from text.

#include "text_reader_support.hpp"

#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/marker.hpp"
#include "velvary/protocol/records/playlist.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

using Shelf = std::vector<GameMeta>;

}  // namespace

// A valid text must come out in its normalised written form: absent or null optional fields are
// dropped, keys follow the record's own field order whatever order they came in, and
// `{"phone":null}` shortens to `"phone"`. The helper also reads that form back and compares, so a
// row checks the writer as well as the reader.
TEST(TextShelf, Entries) {
    // The array form is positional, with null holding the place of an optional field: in the
    // 15-element row `1` is the tenth element and lands in min_players, `"phone"` is the
    // thirteenth and lands in play_with, and `["run"]` is the last and becomes launch. Inserting
    // or reordering a field in the record shifts these slots. Field names match by exact case, so
    // `Title` is skipped as an unknown key.
    const TextCase cases[] = {
        {R"([{"id":"a","title":"A"}])", R"([{"id":"a","title":"A"}])"},
        {R"([["a","A"]])", R"([{"id":"a","title":"A"}])"},
        {"[]\n", "[]"},
        {" [ ] \r\n\t", "[]"},
        {R"([{"title":"A","id":"a","min_players":null,"play_with":{"phone":null}}])",
         R"([{"id":"a","title":"A","play_with":"phone"}])"},
        {R"([{"id":"a","title":"A","min_players":2,"max_players":255,"best_players":0,"min_phones":1,
              "tagline":"t","cover":"c","icon":"i","screenshot":"s","color":"#fff","emoji":"x","players":"2-4",
              "play_with":"controller_or_phone","launch":{"command":"run","args":["-x"],"cwd":"/g","env":{"K":"v"}}}])",
         R"([{"id":"a","title":"A","tagline":"t","cover":"c","icon":"i","screenshot":"s","color":"#fff","emoji":"x",)"
         R"("players":"2-4","min_players":2,"max_players":255,"best_players":0,"play_with":"controller_or_phone",)"
         R"("min_phones":1,"launch":{"command":"run","args":["-x"],"cwd":"/g","env":{"K":"v"}}}])"},
        // the array form reaches every field; the launch spec's own array form may stop after "command"
        {R"([["a","A",null,null,null,null,null,null,null,1,null,null,"phone",null,["run"]]])",
         R"([{"id":"a","title":"A","min_players":1,"play_with":"phone","launch":{"command":"run"}}])"},
        {R"([{"id":"a","title":"A","launch":["run",["x"],"/d",{"A":"1"}]}])",
         R"([{"id":"a","title":"A","launch":{"command":"run","args":["x"],"cwd":"/d","env":{"A":"1"}}}])"},
        // a later repeated env key wins; keys that no field has are skipped at any depth
        {R"([{"id":"a","title":"A","launch":{"command":"c","env":{"A":"1","A":"2"}}}])",
         R"([{"id":"a","title":"A","launch":{"command":"c","env":{"A":"2"}}}])"},
        {R"([{"id":"a","notes":{"x":[[[{"y":[null,true,-1.5e3]}]]],"z":"\u00e9"},"title":"A"}])",
         R"([{"id":"a","title":"A"}])"},
        {R"([{"id":"a","Title":"B","title":"A"}])", R"([{"id":"a","title":"A"}])"},
        {R"([{"id":"a\"b\\\n","title":"\u0041"}])", R"([{"id":"a\"b\\\n","title":"A"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<Shelf>(c.text), c.outcome) << c.text;
}

// The expected texts pin exact positions, and the column depends on when the reader gives up.
// Outside play_with, a string, number or null of the wrong type is reported at its last character:
// `300` fills columns 38 to 40 and fails at 40. An array or object in the wrong place is refused
// before its bracket is consumed: `[2]` opens at 38 and fails at 37, and a shelf that starts with
// `{` fails at column 0.
TEST(TextShelf, Errors) {
    // play_with fails in its own way: a value that is neither a string nor an object gives
    // `expected value` at its first character, so `null` in columns 36 to 39 fails at 36. Its
    // object form takes exactly one key, with null as the value. In the array form of an entry, an
    // element past the last field is `trailing characters`, while a comma with nothing after it is
    // `trailing comma`. A repeated key fails where the second key ends, column 15 for `id`.
    const TextCase cases[] = {
        // missing fields sit at the end of their entry
        {R"([{"id":"a"}])", "missing field `title` at line 1 column 11"},
        {"[\n  {\"id\": \"a\", \"title\": \"A\"},\n  {\"id\": \"b\"\n  }\n]", "missing field `title` at line 4 column 3"},
        {R"([{}])", "missing field `id` at line 1 column 3"},
        {R"([["a"]])", "invalid length 1, expected struct GameMeta with 15 elements at line 1 column 6"},
        {R"([[]])", "invalid length 0, expected struct GameMeta with 15 elements at line 1 column 3"},
        {R"([["a","A",null,null,null,null,null,null,null,null,null,null,"phone",null,null,1]])",
         "trailing characters at line 1 column 79"},
        {R"([["a","A",null,null,null,null,null,null,null,null,null,null,"phone",null,null,]])",
         "trailing comma at line 1 column 79"},
        // numbers
        {R"([{"id":"a","title":"A","min_players":300}])", "invalid value: integer `300`, expected u8 at line 1 column 40"},
        {R"([{"id":"a","title":"A","min_players":-1}])", "invalid value: integer `-1`, expected u8 at line 1 column 39"},
        {R"([{"id":"a","title":"A","min_players":2.5}])",
         "invalid type: floating point `2.5`, expected u8 at line 1 column 40"},
        {R"([{"id":"a","title":"A","min_players":"2"}])",
         "invalid type: string \"2\", expected u8 at line 1 column 40"},
        {R"([{"id":"a","title":"A","min_players":[2]}])", "invalid type: sequence, expected u8 at line 1 column 37"},
        // play_with: a name, or the one-key object with null
        {R"([{"id":"a","title":"A","play_with":null}])", "expected value at line 1 column 36"},
        {R"([{"id":"a","title":"A","play_with":"Phone"}])",
         "unknown variant `Phone`, expected one of `controller`, `phone`, `controller_and_phone`, "
         "`controller_or_phone` at line 1 column 42"},
        {R"([{"id":"a","title":"A","play_with":{"Phone":null}}])",
         "unknown variant `Phone`, expected one of `controller`, `phone`, `controller_and_phone`, "
         "`controller_or_phone` at line 1 column 43"},
        {R"([{"id":"a","title":"A","play_with":{"phone":{}}}])", "invalid type: map, expected unit at line 1 column 44"},
        {R"([{"id":"a","title":"A","play_with":{"phone":1}}])",
         "invalid type: integer `1`, expected unit at line 1 column 45"},
        {R"([{"id":"a","title":"A","play_with":{"phone":null,"x":null}}])", "expected value at line 1 column 48"},
        {R"([{"id":"a","title":"A","play_with":{}}])", "expected value at line 1 column 37"},
        {R"([{"id":"a","title":"A","play_with":3}])", "expected value at line 1 column 36"},
        {R"([{"id":"a","title":"A","play_with":[]}])", "expected value at line 1 column 36"},
        // texts and nested records
        {R"([{"id":5,"title":"A"}])", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"([{"id":"a","title":"A","launch":"run"}])",
         "invalid type: string \"run\", expected struct LaunchSpec at line 1 column 37"},
        {R"([{"id":"a","title":"A","launch":{}}])", "missing field `command` at line 1 column 34"},
        {R"([{"id":"a","title":"A","launch":[]}])",
         "invalid length 0, expected struct LaunchSpec with 4 elements at line 1 column 34"},
        {R"([{"id":"a","title":"A","launch":["c",[],null,{},1]}])", "trailing characters at line 1 column 49"},
        {R"([{"id":"a","title":"A","launch":{"command":"c","args":null}}])",
         "invalid type: null, expected a sequence at line 1 column 58"},
        {R"([{"id":"a","title":"A","launch":{"command":"c","env":{"A":1}}}])",
         "invalid type: integer `1`, expected a string at line 1 column 59"},
        {R"([{"id":"a","title":"A","launch":{"command":"c","env":["A"]}}])",
         "invalid type: sequence, expected a map at line 1 column 53"},
        {R"([{"id":"a","id":"b","title":"A"}])", "duplicate field `id` at line 1 column 15"},
        // the shelf itself
        {R"({"id":"a","title":"A"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"(["a"])", "invalid type: string \"a\", expected struct GameMeta at line 1 column 4"},
        {R"([{"id":"a","title":"A"}] x)", "trailing characters at line 1 column 26"},
        {R"([{"id":"a","title":"A"}][])", "trailing characters at line 1 column 25"},
        {R"([{"id":"a","title":"A"},])", "trailing comma at line 1 column 25"},
        {R"([{"id":"a","title":"A"} {"id":"b","title":"B"}])", "expected `,` or `]` at line 1 column 25"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"([{"id":"a","title":"A")", "EOF while parsing an object at line 1 column 22"},
        {R"([{"id":"a","title":"A"})", "EOF while parsing a list at line 1 column 23"},
        {R"([{1:2}])", "key must be a string at line 1 column 3"},
        {R"([{"id" "a"}])", "expected `:` at line 1 column 8"},
        // a malformed value under an ignored key fails the file
        {R"([{"id":"a","title":"A","notes":[1, 2}])", "expected `,` or `]` at line 1 column 37"},
        {R"([{"id":"a","title":"A","notes":"a	b"}])",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 33"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<Shelf>(c.text), c.outcome) << c.text;
}

// At most 127 arrays or objects may be open at once; opening the 128th fails at that bracket.
TEST(TextShelf, NestingBudget) {
    // All opening brackets come first, so the n-th character is the n-th level and the failing
    // column equals the depth.
    auto nested = [](std::size_t arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); };
    EXPECT_TRUE(from_json_text<json::Value>(nested(127)));
    EXPECT_EQ(from_json_text<json::Value>(nested(128)).error().text(), "recursion limit exceeded at line 1 column 128");
    // The shelf list and its entry take two levels; skipped values spend levels too.
    auto shelf = [&](std::size_t arrays) { return R"([{"id":"a","title":"A","x":)" + nested(arrays) + "}]"; };
    // 125 arrays plus the two outer levels make 127, the deepest nesting that is accepted.
    EXPECT_TRUE(from_json_text<Shelf>(shelf(125)));
    // The text before the arrays is 27 characters long, so the 126th bracket, level 128 in all,
    // sits at column 27 + 126 = 153.
    EXPECT_EQ(from_json_text<Shelf>(shelf(126)).error().text(), "recursion limit exceeded at line 1 column 153");
}

// Both marker fields are required in either form, so a one-element array is an invalid length
// here, unlike a launch spec, whose array may stop early. Output puts sha256 before url, and the
// array form uses that same order.
TEST(TextShelf, InstallMarker) {
    const TextCase cases[] = {
        {R"({"sha256":"ab","url":"https://x/y"})", R"({"sha256":"ab","url":"https://x/y"})"},
        {R"({"url":"u","sha256":"s"})", R"({"sha256":"s","url":"u"})"},
        {R"(["s","u"])", R"({"sha256":"s","url":"u"})"},
        {R"({"sha256":"s"})", "missing field `url` at line 1 column 14"},
        {R"(["s","u","x"])", "trailing characters at line 1 column 10"},
        {R"(["s"])", "invalid length 1, expected struct Marker with 2 elements at line 1 column 5"},
        {R"("s")", "invalid type: string \"s\", expected struct Marker at line 1 column 3"},
        {R"(null)", "invalid type: null, expected struct Marker at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<Marker>(c.text), c.outcome) << c.text;
}

// Pairs and fixed arrays are written as JSON arrays and must have exactly their size: too few
// elements is an invalid length at the closing bracket, and a pair's surplus element is trailing
// characters at its first character. A pair has no object form.
TEST(TextShelf, PairsAndFixedArrays) {
    using Position = std::pair<PlayerId, VoteOption>;
    // The quoted id takes columns 2 to 39, which puts the bracket closing the one-element row at
    // 40 and the surplus `1` after `"skip",` at 48.
    const TextCase pairs[] = {
        {R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8","skip"])", R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8","skip"])"},
        {R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8"])", "invalid length 1, expected a tuple of size 2 at line 1 column 40"},
        {R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8","skip",1])", "trailing characters at line 1 column 48"},
        {R"({})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
        {R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8","Skip"])",
         "unknown variant `Skip`, expected one of `replay`, `skip`, `next_game`, `quit` at line 1 column 46"},
    };
    for (const auto& c : pairs) EXPECT_EQ(text_outcome<Position>(c.text), c.outcome) << c.text;
    using Axes = std::array<std::int16_t, 3>;
    // Elements are range-checked for their type: 40000 is above 32767, the largest i16, so it
    // fails at its last digit, column 10, instead of wrapping.
    const TextCase axes[] = {
        {"[1,-2,3]", "[1,-2,3]"},
        {"[1,-2]", "invalid length 2, expected an array of length 3 at line 1 column 6"},
        {"[1,2,3,]", "trailing comma at line 1 column 8"},
        {"[1,2,40000]", "invalid value: integer `40000`, expected i16 at line 1 column 10"},
    };
    for (const auto& c : axes) EXPECT_EQ(text_outcome<Axes>(c.text), c.outcome) << c.text;
}
