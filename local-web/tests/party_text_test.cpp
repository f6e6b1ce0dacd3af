// The party records read straight from JSON text, as the restart file holds
// them (through the daemon's text mode): players, seats, match settings with
// their declared settings, room-log lines and playlist entries.

#include "text_expect.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/protocol/text_reader.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::local_web {
namespace {

using namespace velvary::protocol;

// Reads party records from JSON literals and compares the outcome with a value built by hand, or
// with the opening words of the expected refusal. `reads` and `refusal` fix the text mode once, so
// a test names only the record type. The record tests first check accepted spellings, then run a
// table of refused texts; the last test goes around both helpers and drives a json::Scanner itself
// to see where reading stops. Columns in the refusals count characters of the literal, so editing
// a literal moves them. The tests share only constant data and can run in any order.
template <class T>
const auto& refusal = testing::refusal_in<testing::DaemonText, T>;
// A reference to the shared helper, with the text mode already chosen.
template <class T>
const auto& reads = testing::reads_in<testing::DaemonText, T>;

constexpr std::string_view pid = "00112233-4455-6677-8899-aabbccddeeff";
const PlayerId player_id = json::Uuid::parse(pid).value();

// Leaves the object open after the id: `rest` brings its own leading comma and the closing brace.
// The prefix is 7 + 36 + 1 = 44 characters, so with_id("}") ends at column 45, where the missing
// `name` is reported.
std::string with_id(std::string_view rest) { return std::string(R"({"id":")") + std::string(pid) + "\"" + std::string(rest); }

TEST(PartyText, SettingSpec) {
    // Left without its closing brace so that each use can add a tail. It is 76 characters long, so
    // a tail starts at column 77.
    constexpr std::string_view number = R"({"key":"rounds","label":"Rounds","kind":"number","default":3,"min":1,"max":9)";
    const SettingSpec rounds{"rounds", "Rounds", std::nullopt, SettingNumber{3, 1, 9}, SettingScope::party};
    EXPECT_EQ(reads<SettingSpec>(std::string(number) + "}"), rounds);
    SettingSpec per_player = rounds;
    per_player.scope = SettingScope::player;
    EXPECT_EQ(reads<SettingSpec>(std::string(number) + R"(,"scope":"player"})"), per_player);
    // A variant may also be written as an object with the variant's name as key and null as value;
    // spaces inside it do not matter.
    EXPECT_EQ(reads<SettingSpec>(std::string(number) + R"(,"scope":{ "party" : null }})"), rounds);
    EXPECT_EQ(reads<SettingSpec>(std::string(number) + R"(,"description":null,"junk":"x"})"), rounds);
    // A variant may be given by its position too, counted from 0 in the order `toggle`, `number`,
    // `choice`: 1 is `number`.
    EXPECT_EQ(reads<SettingSpec>(R"({"kind":1,"key":"rounds","label":"Rounds","default":3,"min":1,"max":9})"), rounds);
    // `min` belongs to the number kind; under `choice` it is ignored like an unknown field.
    EXPECT_EQ(reads<SettingSpec>(R"({"key":"mode","label":"Mode","kind":"choice","default":"a","options":["a","b"],"min":1})"),
              (SettingSpec{"mode", "Mode", std::nullopt, SettingChoice{"a", {"a", "b"}}, SettingScope::party}));

    // Even an ignored field counts against the nesting limit in this record, and 130 levels exceed
    // it. Player accepts 200 levels in the same place.
    const std::string too_deep = std::string(number) + R"(,"junk":)" + std::string(130, '[') + std::string(130, ']') + "}";
    struct Case {
        std::string text;
        std::string_view starts;
    };
    // The column shows when a problem is noticed. A repeated `key` is refused once its name is
    // read (column 16, the closing quote of the name), a repeated `kind` only at the closing
    // brace: 76 + 17 = 93. An array is refused at column 0, before any of it is taken. With two
    // keys in `scope`, column 98 is the end of the first null, since the object form takes a
    // single key.
    const Case cases[] = {
        {R"({"key":"rounds","label":"Rounds","default":3,"min":1,"max":9})", "missing field `kind` at line 1 column 61"},
        {R"({"key":"rounds","default":3,"min":1,"max":9})", "missing field `label` at line 1 column 44"},
        {std::string(number) + R"(,"kind":"toggle"})", "duplicate field `kind` at line 1 column 93"},
        {R"({"key":"a","key":"b"})", "duplicate field `key` at line 1 column 16"},
        {R"(["rounds","Rounds"])", "invalid type: sequence, expected struct SettingSpec at line 1 column 0"},
        {std::string(number) + R"(,"scope":null})", "expected value at line 1 column 86"},
        {std::string(number) + R"(,"scope":"Party"})", "unknown variant `Party`, expected `party` or `player` at line 1 column 92"},
        {std::string(number) + R"(,"scope":{"party":1}})", "invalid type: integer `1`, expected unit at line 1 column 95"},
        {std::string(number) + R"(,"scope":{"party":null,"player":null}})", "expected value at line 1 column 98"},
        {R"({"key":"k","label":"L","kind":"slider"})", "unknown variant `slider`, expected one of `toggle`, `number`, `choice`"},
        {too_deep, "recursion limit exceeded at line 1 column "},
    };
    // Matching only the start lets a row leave out the position or the tail of a message. The
    // second read runs only on failure, to print what came instead.
    for (const auto& c : cases) EXPECT_TRUE(refusal<SettingSpec>(c.text).starts_with(c.starts)) << c.text << " -> " << refusal<SettingSpec>(c.text);
}

TEST(PartyText, Player) {
    const Player minimal{player_id, "Ann", {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(reads<Player>(with_id(R"(,"name":"Ann"})")), minimal);
    // The array form lists the fields in declaration order, and the optional ones at the end may
    // be left off.
    EXPECT_EQ(reads<Player>(std::string("[\"") + std::string(pid) + R"(","Ann"])"), minimal);
    EXPECT_EQ(reads<Player>(with_id(R"(,"name":"Ann","couch":null,"junk":[[{}]])") + "}"), minimal);
    // A skipped value is walked without the nesting limit.
    EXPECT_EQ(read_json_text<Player>(with_id(R"(,"name":"Ann","junk":)") + std::string(200, '[') + std::string(200, ']') + "}"),
              minimal);
    // Each field is filled, so one lost in writing or reading back would break the equality.
    const Player full{player_id, "Ann", "#ff0000", "#f5e9be", "fox", {"g1", "g2"}, "profile-1", 2};
    EXPECT_EQ(reads<Player>(to_json(full)), full);

    struct Case {
        std::string text;
        std::string_view starts;
    };
    // null is accepted for `couch` but not for `library`, which must be a sequence when it is
    // present. 256 is one more than a u8 can hold.
    const Case cases[] = {
        {std::string("[\"") + std::string(pid) + "\"]", "invalid length 1, expected struct Player with 8 elements at line 1 column 40"},
        {with_id(R"(,"name":"Ann","library":null})"), "invalid type: null, expected a sequence at line 1 column 72"},
        {with_id(R"(,"name":"Ann","couch":256})"), "invalid value: integer `256`, expected u8 at line 1 column 69"},
        {R"({"id":"nope","name":"Ann"})", "UUID parsing failed: "},
        {R"({"name":"Ann"})", "missing field `id` at line 1 column 14"},
        {with_id("}"), "missing field `name` at line 1 column 45"},
    };
    for (const auto& c : cases) EXPECT_TRUE(refusal<Player>(c.text).starts_with(c.starts)) << c.text << " -> " << refusal<Player>(c.text);
}

TEST(PartyText, GameSettings) {
    const GameSettings bare{"g", 0, false, {}, {}, {}};
    EXPECT_EQ(reads<GameSettings>(R"({"game":"g","specs":[],"values":{}})"), bare);
    EXPECT_EQ(reads<GameSettings>(R"(["g",4,true,[],{}])"), (GameSettings{"g", 4, true, {}, {}, {}}));
    // `values` is a map, so a repeated key is accepted and the last value wins, even one of
    // another type. SettingSpec refuses a repeated field.
    EXPECT_EQ(reads<GameSettings>(R"({"game":"g","specs":[],"values":{"a":1,"a":"two"}})").values,
              (SettingValues{{"a", std::string("two")}}));
    // The last member is keyed by player, so this round trip also covers an id written as an
    // object key and parsed back.
    const GameSettings full{"g", 3, true,
                            {SettingSpec{"fast", "Fast", "Quicker", SettingToggle{true}, SettingScope::player}},
                            {{"fast", true}},
                            {{player_id, {{"fast", false}}}}};
    EXPECT_EQ(reads<GameSettings>(to_json(full)), full);

    // Views are enough here because each text is a literal; the tables that join pieces at run
    // time hold std::string.
    struct Case {
        std::string_view text;
        std::string_view starts;
    };
    // Both short arrays report length 3, whatever their real length: elements 1 and 2 have
    // defaults, so the first one that cannot be absent is `specs`, at index 3 counted from 0.
    const Case cases[] = {
        {R"({"game":"g","specs":[]})", "missing field `values` at line 1 column 23"},
        {R"({"game":"g"})", "missing field `specs` at line 1 column 12"},
        {R"(["g"])", "invalid length 3, expected struct GameSettings with 6 elements at line 1 column 5"},
        {R"(["g",1,false])", "invalid length 3, expected struct GameSettings with 6 elements at line 1 column 13"},
        {R"({"game":"g","revision":-1,"specs":[],"values":{}})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
        {R"({"game":"g","specs":[],"values":{"a":1.5}})", "data did not match any variant of untagged enum SettingValue"},
        {R"({"game":"g","specs":[],"values":{},"players":{"x":{}}})", "UUID parsing failed: "},
    };
    for (const auto& c : cases) EXPECT_TRUE(refusal<GameSettings>(c.text).starts_with(c.starts)) << c.text << " -> " << refusal<GameSettings>(c.text);
}

TEST(PartyText, ActivitySeatAndPlaylistEntry) {
    EXPECT_EQ(reads<ActivityEntry>(R"({"id":1,"at":2,"kind":"game_started","text":"t"})"),
              (ActivityEntry{1, 2, ActivityKind::game_started, "t", std::nullopt}));
    EXPECT_EQ(reads<ActivityEntry>(R"([1,2,{"round":null},"t"])"), (ActivityEntry{1, 2, ActivityKind::round, "t", std::nullopt}));
    EXPECT_EQ(reads<Seat>(R"([0,{"kind":"ai"}])"), (Seat{0, SeatAi{}, std::nullopt}));
    // `kind` selects the occupant type even when it comes after the fields of that type.
    EXPECT_EQ(reads<Seat>(std::string(R"({"index":2,"occupant":{"player_id":")") + std::string(pid) + R"(","kind":"local"},"controller":"pad-1"})"),
              (Seat{2, SeatLocal{player_id}, "pad-1"}));
    EXPECT_EQ(reads<PlaylistEntry>(R"({"game":"g","x":[{"y":[]}],"title":"G"})"), (PlaylistEntry{"g", "G"}));

    struct Case {
        // The record type differs from row to row, so a row holds a call instead of a text.
        std::function<std::string()> got;
        std::string_view starts;
    };
    const std::string ten = "expected one of `joined`, `left`, `profile`, `controller`, `phone`, `game_started`, `round`, `setting`, `action`, `game`";
    // Unknown fields in an object are skipped, but an array longer than the record is refused: in
    // the last row, column 10 is where the third element begins.
    const Case cases[] = {
        {[] { return refusal<ActivityEntry>(R"({"id":1,"at":2,"kind":"joined"})"); }, "missing field `text` at line 1 column 31"},
        {[] { return refusal<ActivityEntry>(R"({"id":1,"at":2,"kind":"Joined","text":"t"})"); },
         "unknown variant `Joined`, expected one of `joined`, `left`, `profile`, `controller`, `phone`, `game_started`, `round`, "
         "`setting`, `action`, `game` at line 1 column 30"},
        {[] { return refusal<ActivityEntry>(R"({"id":1,"at":2,"kind":"started","text":"t"})"); }, "unknown variant `started`"},
        {[] { return refusal<Seat>(R"({"index":0,"occupant":"ai"})"); },
         "invalid type: string \"ai\", expected internally tagged enum SeatOccupant at line 1 column 26"},
        {[] { return refusal<Seat>(R"({"index":256,"occupant":{"kind":"ai"}})"); }, "invalid value: integer `256`, expected u8"},
        {[] { return refusal<Seat>(R"({"occupant":{"kind":"ai"}})"); }, "missing field `index` at line 1 column 26"},
        {[] { return refusal<Seat>(R"({"index":0,"occupant":{"player_id":"x"}})"); }, "missing field `kind`"},
        {[] { return refusal<PlaylistEntry>(R"({"game":"g"})"); }, "missing field `title` at line 1 column 12"},
        {[] { return refusal<PlaylistEntry>(R"(["g","G","x"])"); }, "trailing characters at line 1 column 10"},
    };
    for (const auto& c : cases) {
        const std::string got = c.got();
        EXPECT_TRUE(got.starts_with(c.starts)) << got;
    }
}

TEST(PartyText, NestedValuesStopJustAfterTheValue) {
    // A value inside a larger text must leave the scanner at whatever follows it, or the enclosing
    // reader would lose its comma or bracket.
    json::Scanner scope(R"(  {"player" :null} ,)");
    EXPECT_EQ(read_json<SettingScope>(scope), SettingScope::player);
    EXPECT_EQ(scope.peek(), ',');
    json::Scanner action(R"("undo"])");
    EXPECT_EQ(read_json<SettingsAction>(action), SettingsAction::undo);
    EXPECT_EQ(action.peek(), ']');
    // `x` cannot start a JSON value, so this also shows that the reader does not try to parse what
    // comes next.
    json::Scanner occupant(R"({"kind":"empty"} x)");
    EXPECT_EQ(read_json<SeatOccupant>(occupant), SeatOccupant{SeatEmpty{}});
    EXPECT_EQ(occupant.peek(), 'x');
    // A number has no closing mark of its own; it ends at the first character that cannot belong
    // to it, and that character must stay unread.
    json::Scanner value("-4,");
    EXPECT_EQ(read_json<SettingValue>(value), SettingValue{std::int64_t{-4}});
    EXPECT_EQ(value.peek(), ',');
}

}  // namespace
}  // namespace velvary::local_web
