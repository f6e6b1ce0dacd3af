// Lobby and shelf entries read from the lobby list files.

#include "velvary/protocol/lobby_entries.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velvary::protocol {
namespace {

// Runs one reader over the text, then requires that nothing but whitespace is left, then writes
// the value back as JSON. The first failure becomes the result, so a single string comparison
// covers both the value and the exact error with its position.
template <class T, class Read>
std::string outcome(std::string_view text, Read read) {
    json::Scanner sc(text);
    Result<T> value = read(sc);
    if (!value) return "error: " + value.error().text();
    if (auto end = sc.finish(); !end) return "error: " + end.error().text();
    return to_json(*value);
}

std::string entry(std::string_view text) { return outcome<GameMeta>(text, read_game_meta_json); }

// An entry reads from an object or from an array in field order, and absent optional fields are
// left out when writing. A count of 0 is a value and is kept, while null is dropped. Unknown
// fields are skipped whatever they hold.
TEST(LobbyEntries, GameMetaForms) {
    // Columns count from 1. A bad number is reported at its last character: 36 characters come
    // before 2.0 in its row, which gives column 39. In the last row fifteen elements fill the
    // entry, so the sixteenth, starting at column 78, counts as trailing text.
    const struct {
        std::string text;
        std::string outcome;
    } cases[] = {
        {R"({"id":"a","title":"A"})", R"({"id":"a","title":"A"})"},
        {R"(["a","A"])", R"({"id":"a","title":"A"})"},
        {R"(["a"])", "error: invalid length 1, expected struct GameMeta with 15 elements at line 1 column 5"},
        {R"({"id":"","title":"","min_players":0,"max_players":null})", R"({"id":"","title":"","min_players":0})"},
        {R"({"id":"a","title":"A","min_players":2.0})",
         "error: invalid type: floating point `2.0`, expected u8 at line 1 column 39"},
        {R"({"id":"a","title":"A","min_players":256})", "error: invalid value: integer `256`, expected u8 at line 1 column 39"},
        {R"({"id":"a","title":"A","min_players":-1})", "error: invalid value: integer `-1`, expected u8 at line 1 column 38"},
        {R"({"id":"a","title":"A","best_players":1e1})",
         "error: invalid type: floating point `10.0`, expected u8 at line 1 column 40"},
        {R"({"id":"a","title":"A","play_with":{"phone":null}})", R"({"id":"a","title":"A","play_with":"phone"})"},
        {R"({"id":"a","title":"A","play_with":"Phone"})",
         "error: unknown variant `Phone`, expected one of `controller`, `phone`, `controller_and_phone`, "
         "`controller_or_phone` at line 1 column 41"},
        {R"({"id":"a","title":"A","play_with":null})", "error: expected value at line 1 column 35"},
        {R"({"id":"a","title":"A","play_with":{"phone":null,"controller":null}})", "error: expected value at line 1 column 47"},
        {R"({"id":"a","id":"b","title":"A"})", "error: duplicate field `id` at line 1 column 14"},
        {R"({"title":"A"})", "error: missing field `id` at line 1 column 13"},
        {R"({"id":"a","title":"A","later":{"x":[{"y":[1,2,{}]}]}})", R"({"id":"a","title":"A"})"},
        {R"({"id":"a","title":3})", "error: invalid type: integer `3`, expected a string at line 1 column 19"},
        {R"(null)", "error: invalid type: null, expected struct GameMeta at line 1 column 4"},
        {R"(["a","A",null,null,null,null,null,null,null,null,null,null,"phone",null,null,null])",
         "error: trailing characters at line 1 column 78"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry(c.text), c.outcome) << c.text;
}

// A repeated env name keeps its last value, so A ends as 3. An absent args is fine but a null one
// is refused, unlike the optional fields of an entry.
TEST(LobbyEntries, LaunchSpecs) {
    EXPECT_EQ(outcome<LaunchSpec>(R"({"command":"/g/run","env":{"A":"1","B":"2","A":"3"}})", read_launch_spec_json),
              R"({"command":"/g/run","env":{"A":"3","B":"2"}})");
    EXPECT_EQ(outcome<LaunchSpec>(R"(["/g/run"])", read_launch_spec_json), R"({"command":"/g/run"})");
    EXPECT_EQ(outcome<LaunchSpec>(R"({"command":"x","args":null})", read_launch_spec_json),
              "error: invalid type: null, expected a sequence at line 1 column 26");
    EXPECT_EQ(outcome<LaunchSpec>(R"({"command":"x","env":{"A":1}})", read_launch_spec_json),
              "error: invalid type: integer `1`, expected a string at line 1 column 27");
    // The optional readers accept a bare null, and an empty optional on its own is written as null
    // because there is no surrounding object to leave it out of.
    EXPECT_EQ(outcome<std::optional<LaunchSpec>>("null", read_optional_launch_spec_json), "null");
    EXPECT_EQ(outcome<std::optional<std::string>>(R"("t")", read_optional_text_json), R"("t")");
    EXPECT_EQ(outcome<std::optional<std::string>>("1", read_optional_text_json),
              "error: invalid type: integer `1`, expected a string at line 1 column 1");
    EXPECT_EQ(outcome<std::optional<std::uint8_t>>("null", read_optional_count_json), "null");
    EXPECT_EQ(outcome<std::optional<std::uint8_t>>("255", read_optional_count_json), "255");
    EXPECT_EQ(outcome<PlayWith>(R"({"controller_or_phone":null})", read_play_with_json), R"("controller_or_phone")");
}

TEST(LobbyEntries, WholeFiles) {
    // An empty list with whitespace around it is a valid file, not an error.
    EXPECT_EQ(read_lobby_file(" [ ] \n").value().size(), 0u);
    auto two = read_lobby_file(R"([{"id":"a","title":"A"},["b","B"]])");
    ASSERT_TRUE(two) << two.error().text();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].id, "b");

    // A missing field is reported at the brace that closes its object: 23 characters up to the end
    // of the first entry, a comma and a ten-character entry give column 34. A file that starts
    // with an object is refused before anything is consumed, hence column 0.
    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {R"([{"id":"a","title":"A"},{"id":"b"}])", "missing field `title` at line 1 column 34"},
        {R"([{"id":"a","title":"A"}] x)", "trailing characters at line 1 column 26"},
        {R"({"id":"a","title":"A"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& c : refused) EXPECT_EQ(read_lobby_file(c.text).error().text(), c.error) << c.text;

    // The list reader starts after the `[` its caller consumed.
    json::Scanner sc(R"([["a","A"]] )");
    ASSERT_TRUE(sc.begin_array());
    EXPECT_EQ(read_game_meta_list(sc).value().size(), 1u);
    // The list reader must consume the closing bracket itself, and finish then accepts the space
    // that follows.
    EXPECT_TRUE(sc.finish());
}

// Lobby files allow one level more than the shelf and messages: 128, the
// outer array counted, skipped values included.
TEST(LobbyEntries, NestingOf128Levels) {
    auto file = [](std::size_t levels) {
        // For 128 levels this gives 126 nested arrays inside the outer array and the entry object.
        // They sit under a field the entry does not know, which shows that skipped values count
        // towards the depth as well.
        const std::size_t inner = levels - 2;  // the outer array and the entry object
        return R"([{"id":"a","title":"A","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}]";
    };
    EXPECT_TRUE(read_lobby_file(file(128)));
    EXPECT_EQ(read_lobby_file(file(129)).error().message, "recursion limit exceeded");
    // The very text that read_lobby_file accepts at 128 levels is refused on this route, so the
    // two readers cannot simply be swapped.
    EXPECT_EQ(from_json_text<std::vector<GameMeta>>(file(128)).error().message, "recursion limit exceeded");
}

// A unit name's one-key object takes null only, unlike the same entry inside a message.
TEST(LobbyEntries, UnitObjectTakesOnlyNull) {
    // The kind is judged before the inner brace is consumed, so the column is 43, the colon, and
    // not 44.
    EXPECT_EQ(entry(R"({"id":"a","title":"A","play_with":{"phone":{}}})"),
              "error: invalid type: map, expected unit at line 1 column 43");
    // Parsing into a value tree first and then reading the entry from it ignores what the unit
    // name is paired with, so the same text succeeds.
    EXPECT_EQ(to_json(read<GameMeta>(json::parse(R"({"id":"a","title":"A","play_with":{"phone":{}}})").value()).value()),
              R"({"id":"a","title":"A","play_with":"phone"})");
}

}  // namespace
}  // namespace velvary::protocol
