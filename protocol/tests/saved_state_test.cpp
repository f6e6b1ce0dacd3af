// The saved party state: the carry, saved player data and the resume record,
// written in their fixed form and read back from text.

#include "text_reader_support.hpp"

#include "velvary/protocol/records/saved.hpp"
#include "velvary/protocol/records/web_state.hpp"

#include <gtest/gtest.h>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {


// The written form of a seat that is empty and has no controller; the absent controller adds no
// key.
const std::string seat_text(int index) {
    return R"({"index":)" + std::to_string(index) + R"(,"occupant":{"kind":"empty"}})";
}

// One record read at the scanner's position by its own reader, then the end
// of the text; its written form or the error.
template <class T>
std::string scanned(std::string_view text) {
    // Reads straight from text, with no parsed tree in between, so what is tested is the record's
    // own reader and the positions it reports.
    json::Scanner sc(text);
    auto value = T::read_json(sc);
    // Success and failure share one return type. A case tells them apart by comparing the whole
    // text, position included.
    if (!value) return value.error().text();
    // `read_json` ends with the record itself. Without this check a complete record followed by
    // stray characters would count as read.
    if (auto end = sc.finish(); !end) return end.error().text();
    std::string out;
    value->write_json(out);
    return out;
}

}  // namespace

// Pins down which keys an empty carry still writes. Nine of the eleven fields appear with empty
// values or 0; `player_data` and `activity` are left out while they are empty.
TEST(SavedState, EmptyCarryBytes) {
    PartyCarry carry;
    // The counter has the width of the seat index. An `int` would be a narrowing conversion inside
    // the braces of `Seat`, which does not compile.
    for (std::uint8_t i = 0; i < 4; ++i) carry.seats.push_back(Seat{i, SeatEmpty{}, std::nullopt});
    std::string out;
    carry.write_json(out);
    EXPECT_EQ(out, R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[)" +
                       seat_text(0) + "," + seat_text(1) + "," + seat_text(2) + "," + seat_text(3) +
                       R"(],"playlist":[],"queued":0,"history":[],"settings":[]})");
}

// `players` and `seats` are the required fields, and the others take defaults. Rows expecting
// `empty` show this for object and array form, with unknown keys skipped whatever they hold.
TEST(SavedState, CarryReading) {
    constexpr std::string_view empty_carry =
        R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})";
    const std::string empty(empty_carry);
    // The columns carry meaning. A missing field is reported at the closing brace, so `{}` gives
    // column 2. A repeated field is reported at the end of its second key, before its value is
    // read. A wrong scalar is reported at its last character. In array form `[[]]` fails with
    // length 5, because positions 1 to 4 have defaults and `seats` at 5 has not. A twelfth element
    // is not counted but reported as trailing characters at the place where it starts. An integer
    // above 2^64 - 1 turns into a float and then fails as a wrong type.
    const TextCase cases[] = {
        {R"({"players":[],"seats":[]})", empty},
        {R"({"seats":[],"players":[],"notes":{"a":[1,{"b":null}]}})", empty},
        {R"({"players":[],"seats":[],"player_data":{},"activity":[]})", empty},
        {R"([[],{},{},{},{},[]])", empty},
        {R"([[],{},{},{},{},[],[],0,[],[],[]])", empty},
        {R"({"players":[],"seats":[],"queued":18446744073709551615})",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":18446744073709551615,"history":[],"settings":[]})"},
        // an owner key whose game object is empty is kept; owner keys ascend byte by byte
        {R"({"players":[],"seats":[],"player_settings":{"party:x":{},"local:y":{"g":{"b":1,"a":"x"}}}})",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{"local:y":{"g":{"a":"x","b":1}},"party:x":{}},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})"},
        // player ids in any of the UUID forms come back hyphenated, lower case
        {R"({"players":[],"seats":[],"profiles":{"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}":"local:p",)"
         R"("urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8":"local:q","6ba7b8129dad11d180b400c04fd430c8":"local:r"}})",
         R"({"players":[],"preferred_colors":{},"profiles":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":"local:p",)"
         R"("6ba7b811-9dad-11d1-80b4-00c04fd430c8":"local:q","6ba7b812-9dad-11d1-80b4-00c04fd430c8":"local:r"},)"
         R"("player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})"},
        // the later of two equal map keys wins
        {R"({"players":[],"seats":[],"preferred_colors":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":"#111111",)"
         R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C8":"#222222"}})",
         R"({"players":[],"preferred_colors":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":"#222222"},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})"},

        {"{}", "missing field `players` at line 1 column 2"},
        {R"({"seats":[]})", "missing field `players` at line 1 column 12"},
        {R"({"players":[]})", "missing field `seats` at line 1 column 14"},
        {R"({"players":[],"seats":[],"seats":[]})", "duplicate field `seats` at line 1 column 32"},
        {"[]", "invalid length 0, expected struct PartyCarry with 11 elements at line 1 column 2"},
        {"[[]]", "invalid length 5, expected struct PartyCarry with 11 elements at line 1 column 4"},
        {"[[],{},{},{},{}]", "invalid length 5, expected struct PartyCarry with 11 elements at line 1 column 16"},
        {"[[],{},{},{},{},[],[],0,[],[],[],1]", "trailing characters at line 1 column 34"},
        {"[[],{},{},{},{},[],[],0,[],[],[],]", "trailing comma at line 1 column 34"},
        {R"({"players":[],"seats":[],"queued":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 36"},
        {R"({"players":[],"seats":[],"queued":1.5})",
         "invalid type: floating point `1.5`, expected usize at line 1 column 37"},
        {R"({"players":[],"seats":[],"queued":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column 54"},
        {R"({"players":[],"seats":[],"queued":1e3})",
         "invalid type: floating point `1000.0`, expected usize at line 1 column 37"},
        {R"({"players":null,"seats":[]})", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"players":[],"seats":[],"preferred_colors":{"Alice":"#ffffff"}})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `l` at 2 at line 1 column 52"},
        {R"({"players":[],"seats":[],"history":["a",1]})",
         "invalid type: integer `1`, expected a string at line 1 column 41"},
        {R"({"players":[],"seats":[],"player_settings":{"o":{"g":{"k":5.0}}}})",
         "data did not match any variant of untagged enum SettingValue at line 1 column 61"},
        {R"({"players":[],"seats":[],"player_settings":{"o":{"g":{"k":[true]}}}})",
         "data did not match any variant of untagged enum SettingValue at line 1 column 64"},
        {R"({"players":[],"seats":[],"player_data":{"o":{"g":{"revision":1}}}})",
         "missing field `data` at line 1 column 63"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"("carry")", "invalid type: string \"carry\", expected struct PartyCarry at line 1 column 7"},
    };
    for (const auto& c : cases) {
        const std::string got = text_outcome<PartyCarry>(c.text);
        // Chosen by the expected text, so a new row with a UUID error also lands here and is not
        // compared in full.
        if (c.outcome.starts_with("UUID parsing failed: ")) {
            // the reason after the prefix is the parser's own wording
            EXPECT_TRUE(got.starts_with("UUID parsing failed: ")) << got;
            // Column 52 is the closing quote of the key `"Alice"`. The number is fixed here and
            // not taken from the row, so a second UUID row would have to fail at the same column.
            EXPECT_TRUE(got.ends_with(" at line 1 column 52")) << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.text;
        }
    }
}

TEST(SavedState, NestedRecords) {
    // Errors name the failing field or value only, never the carry field holding it.
    auto carry_with = [](std::string_view seats) {
        // Puts 22 characters before the list, so the list starts at column 23 and the columns in
        // the table count from there. For `[{"index":0}]` the closing brace of the seat is its
        // twelfth character, hence column 34. Changing this wrapper shifts the expected columns of
        // the whole table.
        return text_outcome<PartyCarry>(R"({"players":[],"seats":)" + std::string(seats) + "}");
    };
    // An occupant's `kind` must be a name: the index 2 is refused here, although a setting's kind
    // accepts one. In array form the tag comes first and is not counted, so `["ai",1]` has length
    // 1 where 0 is expected, and `["local"]` has length 0 where 1 is. An `empty` occupant ignores
    // `player_id` without checking that it is a UUID. Seats keep the order of the list: indexes 2,
    // 3, 0 come back as 2, 3, 0.
    const TextCase seats[] = {
        {R"([{"index":0}])", "missing field `occupant` at line 1 column 34"},
        {R"([{"index":0,"occupant":{"kind":2}}])",
         "invalid type: integer `2`, expected variant identifier at line 1 column 54"},
        {R"([{"index":0,"occupant":"ai"}])",
         "invalid type: string \"ai\", expected internally tagged enum SeatOccupant at line 1 column 49"},
        {R"([{"index":0,"occupant":null}])",
         "invalid type: null, expected internally tagged enum SeatOccupant at line 1 column 49"},
        {R"([{"index":0,"occupant":{"kind":"local"}}])", "missing field `player_id` at line 1 column 61"},
        {R"([{"index":0,"occupant":{"kind":"Local"}}])",
         "unknown variant `Local`, expected one of `local`, `remote`, `ai`, `empty` at line 1 column 60"},
        {R"([{"index":0,"occupant":{"kind":"ai","kind":"ai"}}])", "duplicate field `kind` at line 1 column 64"},
        {R"([{"index":0,"occupant":{"player_id":"x"}}])", "missing field `kind` at line 1 column 62"},
        {R"([{"index":0,"occupant":[]}])", "missing field `kind` at line 1 column 47"},
        {R"([{"index":0,"occupant":["ai",1]}])", "invalid length 1, expected 0 elements in sequence at line 1 column 53"},
        {R"([{"index":0,"occupant":["local"]}])",
         "invalid length 0, expected struct variant SeatOccupant::Local with 1 element at line 1 column 54"},
        {R"([{"index":256,"occupant":["ai"]}])", "invalid value: integer `256`, expected u8 at line 1 column 35"},
        {R"([[0]])", "invalid length 1, expected struct Seat with 3 elements at line 1 column 26"},
        // occupants that read, in their object and array forms
        {R"([{"occupant":{"player_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","kind":"remote"},"index":1,"controller":"ordinal:3"}])",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[{"index":1,"occupant":{"kind":"remote","player_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"},"controller":"ordinal:3"}],"playlist":[],"queued":0,"history":[],"settings":[]})"},
        {R"([[2,["local","6ba7b810-9dad-11d1-80b4-00c04fd430c8"]],[3,{"kind":"empty","player_id":"x"}],[0,["ai"],null]])",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[{"index":2,"occupant":{"kind":"local","player_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}},{"index":3,"occupant":{"kind":"empty"}},{"index":0,"occupant":{"kind":"ai"}}],"playlist":[],"queued":0,"history":[],"settings":[]})"},
    };
    // The input is streamed on failure because several rows expect similar errors and would be
    // hard to tell apart.
    for (const auto& c : seats) EXPECT_EQ(carry_with(c.text), c.outcome) << c.text;

    auto carry_settings = [](std::string_view settings) {
        // Takes 36 characters before the list, so the first bracket stands at column 37.
        return text_outcome<PartyCarry>(R"({"players":[],"seats":[],"settings":)" + std::string(settings) + "}");
    };
    // Two kinds of position meet in one spec object. `scope` is the record's own key, so a bad
    // value is reported where it stands, at column 128. The fields of the kind are judged after
    // the object has been collected, so a kind of 3 is reported at the closing brace, column 102,
    // and not at the digit. A default covers an absent key only: `revision` may be left out but
    // may not be null.
    const TextCase settings[] = {
        // a kind's tag may be its index here: SettingSpec's entries reach the kind already buffered
        {R"([{"game":"g","specs":[{"key":"r","label":"R","kind":1,"default":3,"min":1,"max":9,"unit":"s"}],"values":{"r":4}}])",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[{"game":"g","revision":0,"can_undo":false,"specs":[{"key":"r","label":"R","kind":"number","default":3,"min":1,"max":9}],"values":{"r":4}}]})"},
        {R"([{"game":"g","revision":2,"can_undo":true,"specs":[{"kind":"choice","options":["a","b"],"default":"a","key":"c","label":"C","scope":"player"},{"key":"t","label":"T","description":"d","kind":"toggle","default":true}],"values":{},"players":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":{"c":"b"}}}])",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[{"game":"g","revision":2,"can_undo":true,"specs":[{"key":"c","label":"C","kind":"choice","default":"a","options":["a","b"],"scope":"player"},{"key":"t","label":"T","description":"d","kind":"toggle","default":true}],"values":{},"players":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":{"c":"b"}}}]})"},
        // errors of a setting's kind stand at the end of its spec object
        {R"([{"game":"g","specs":[{"key":"r","label":"R","kind":3,"default":3}],"values":{}}])",
         "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 102"},
        {R"([{"game":"g","specs":[{"key":"r","label":"R","kind":"toggle"}],"values":{}}])",
         "missing field `default` at line 1 column 97"},
        {R"([{"game":"g","specs":[{"key":"r","label":"R"}],"values":{}}])", "missing field `kind` at line 1 column 81"},
        {R"([{"game":"g","specs":[["r","R"]],"values":{}}])",
         "invalid type: sequence, expected struct SettingSpec at line 1 column 58"},
        {R"([{"game":"g","specs":[{"key":"r","label":"R","kind":"toggle","default":true,"scope":"Player"}],"values":{}}])",
         "unknown variant `Player`, expected `party` or `player` at line 1 column 128"},
        {R"([{"game":"g","specs":[],"values":{},"revision":null}])",
         "invalid type: null, expected u64 at line 1 column 87"},
        {R"([{"game":"g","specs":[]}])", "missing field `values` at line 1 column 60"},
    };
    for (const auto& c : settings) EXPECT_EQ(carry_settings(c.text), c.outcome) << c.text;

    auto carry_activity = [](std::string_view activity) {
        // Also 36 characters long, as `activity` and `settings` have the same number of letters.
        return text_outcome<PartyCarry>(R"({"players":[],"seats":[],"activity":)" + std::string(activity) + "}");
    };
    // The first row mixes an object whose kind is in map form with an array that stops after four
    // of the five elements, `game` being optional. Both come back as objects with a plain kind.
    // This is also where the `activity` key turns up in the written carry, since the list is not
    // empty.
    const TextCase activity[] = {
        {R"([{"id":1,"at":1700000000,"kind":{"game_started":null},"text":"A \"b\"","game":"g"},[2,3,"left","x"]])",
         R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[],"activity":[{"id":1,"at":1700000000,"kind":"game_started","text":"A \"b\"","game":"g"},{"id":2,"at":3,"kind":"left","text":"x"}]})"},
        {R"([{"id":1,"at":2,"kind":"Joined","text":"x"}])",
         "unknown variant `Joined`, expected one of `joined`, `left`, `profile`, `controller`, `phone`, "
         "`game_started`, `round`, `setting`, `action`, `game` at line 1 column 67"},
        {R"([{"id":1,"at":-2,"kind":"left","text":"x"}])",
         "invalid value: integer `-2`, expected u64 at line 1 column 52"},
        {R"([[1,2,"left"]])", "invalid length 3, expected struct ActivityEntry with 5 elements at line 1 column 49"},
    };
    for (const auto& c : activity) EXPECT_EQ(carry_activity(c.text), c.outcome) << c.text;

    auto carry_players = [](std::string_view players) {
        // `seats` goes first here, so the list of players is the last thing in the object. The
        // prefix is 22 characters long, as it is for the seats.
        return text_outcome<PartyCarry>(R"({"seats":[],"players":)" + std::string(players) + "}");
    };
    // A wrong type for `id` is reported as such, before its content is looked at as a UUID: the 7
    // is an integer where a string is expected. The couch given as `2.0` fails because a float is
    // never taken for a u8, even when it is whole.
    const TextCase players[] = {
        {R"([["6ba7b810-9dad-11d1-80b4-00c04fd430c8","Ann"]])",
         R"({"players":[{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Ann"}],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})"},
        {R"([{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}])", "missing field `name` at line 1 column 68"},
        {R"([{"id":7,"name":"A"}])", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 30"},
        {R"([{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"A","library":null}])",
         "invalid type: null, expected a sequence at line 1 column 93"},
        {R"([{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"A","couch":2.0}])",
         "invalid type: floating point `2.0`, expected u8 at line 1 column 90"},
    };
    for (const auto& c : players) EXPECT_EQ(carry_players(c.text), c.outcome) << c.text;
}

// `data` is free JSON and `revision` a number, both required. Null is a proper value for `data`,
// so a null there reads while a missing key is an error.
TEST(SavedState, SavedPlayerData) {
    // Objects inside `data` come out with sorted keys, and a later duplicate wins, so `b` ends as
    // -3 and its list is gone. Numbers keep their kind: `1.0` stays `1.0`, and `1e2` becomes
    // `100.0` and not `100`. The escape for the accented letter is written back as its two UTF-8
    // bytes; that expected text is an ordinary literal because a raw one would not turn `\xc3`
    // into a byte.
    const TextCase cases[] = {
        {R"({"data":null,"revision":0})", R"({"data":null,"revision":0})"},
        {R"({"revision":7,"data":{"b":[1,2.5,{"d":"x","c":null}],"a":true,"b":-3}})",
         R"({"data":{"a":true,"b":-3},"revision":7})"},
        {R"({"data":{"z":1e2,"y":1.0,"x":"\u00e9/"},"revision":1})",
         "{\"data\":{\"x\":\"\xc3\xa9/\",\"y\":1.0,\"z\":100.0},\"revision\":1}"},
        {R"([[1,{"a":2}],3])", R"({"data":[1,{"a":2}],"revision":3})"},
        {R"({"revision":1})", "missing field `data` at line 1 column 14"},
        {R"({"data":{}})", "missing field `revision` at line 1 column 11"},
        {R"({})", "missing field `data` at line 1 column 2"},
        {R"([])", "invalid length 0, expected struct SavedPlayerData with 2 elements at line 1 column 2"},
        {R"([null])", "invalid length 1, expected struct SavedPlayerData with 2 elements at line 1 column 6"},
        {R"([null,1,2])", "trailing characters at line 1 column 9"},
        {R"({"data":[1,],"revision":1})", "trailing comma at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<SavedPlayerData>(c.text), c.outcome) << c.text;
}

TEST(SavedState, ResumeRecord) {
    const TextCase cases[] = {
        {R"({"party":{"players":[],"seats":[]}})",
         R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":null})"},
        {R"({"lobby":null,"web":null,"party":{"players":[],"seats":[]}})",
         R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":null})"},
        {R"({"party":{"players":[],"seats":[]},"web":{"b":1,"a":[]},"lobby":"next"})",
         R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":{"a":[],"b":1},"lobby":"next"})"},
        {R"({"web":null,"lobby":"x"})", "missing field `party` at line 1 column 24"},
        {R"([])", "invalid length 0, expected struct Resume with 3 elements at line 1 column 2"},
        {R"({"party":{"players":[],"seats":[]},"lobby":5})",
         "invalid type: integer `5`, expected a string at line 1 column 44"},
        {"{\"party\":{\"players\":[],\n\"seats\":[{\"index\":0,\"occupant\":{\"kind\":2}}]}}",
         "invalid type: integer `2`, expected variant identifier at line 2 column 40"},
        {"{\"party\":{\"players\":[],\"seats\":[]}}\n\n", R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":null})"},
        {"{\"party\":{\"players\":[],\"seats\":[]}}\n}", "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<Resume>(c.text), c.outcome) << c.text;
}

TEST(SavedState, UnknownKeysAreSkippedAtAnyDepth) {
    // An unknown key of any record in the file may hold more nesting than the
    // records themselves may; a known key after it is still read. A value the
    // records keep (a free value, a flattened setting kind) stays bounded.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The members without their braces, so that a row can put the nested junk either before or
    // after them.
    const std::string carry = R"("players":[],"seats":[])";
    const std::string empty_carry =
        R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]})";
    using Read = std::string (*)(std::string_view);
    // Uses the pair of functions for the whole resume text, while the three readers below start
    // from a scanner. None of these lambdas captures anything, which is what lets them convert to
    // a plain function pointer; one that captured `deep` or `carry` would not compile.
    const Read whole_file = [](std::string_view text) {
        auto r = read_resume_text(text);
        return r ? write_resume_text(*r) : r.error().text();
    };
    const Read resume = [](std::string_view text) { return scanned<Resume>(text); };
    const Read party = [](std::string_view text) { return scanned<PartyCarry>(text); };
    const Read saved = [](std::string_view text) { return scanned<SavedPlayerData>(text); };
    struct Case {
        Read read;
        std::string text;
        std::string outcome;
    };
    // The last two rows hit the limit at the 128th open level. For `web` the list starts at column
    // 42 inside one object, so its 127th bracket, at column 168, is refused. In the other row six
    // levels are open already and the junk starts at column 129, so its 122nd bracket, at column
    // 250, fails. Unknown keys of a setting spec count because the spec is buffered before its
    // kind is known, so `junk` is bounded there although it is skipped elsewhere.
    const Case cases[] = {
        {whole_file, R"({"junk":)" + deep + R"(,"party":{)" + carry + R"(},"lobby":"next"})",
         R"({"party":)" + empty_carry + R"(,"web":null,"lobby":"next"})"},
        {whole_file, R"({"party":{"junk":)" + deep + "," + carry + R"(,"queued":3}})",
         R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":3,"history":[],"settings":[]},"web":null})"},
        {whole_file,
         R"({"party":{)" + carry + R"(,"player_data":{"o":{"g":{"junk":)" + deep + R"(,"data":1,"revision":4}}}}})",
         R"({"party":{"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"player_data":{"o":{"g":{"data":1,"revision":4}}},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":null})"},
        {whole_file,
         R"({"party":{"players":[{"junk":)" + deep +
             R"(,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Ann"}],"seats":[]}})",
         R"({"party":{"players":[{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Ann"}],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":0,"history":[],"settings":[]},"web":null})"},
        {resume, R"({"junk":)" + deep + R"(,"party":{)" + carry + R"(},"lobby":"next"})",
         R"({"party":)" + empty_carry + R"(,"web":null,"lobby":"next"})"},
        {party, R"({"junk":)" + deep + "," + carry + "}", empty_carry},
        {saved, R"({"junk":)" + deep + R"(,"data":1,"revision":4})", R"({"data":1,"revision":4})"},
        {whole_file, R"({"party":{)" + carry + R"(},"web":)" + deep + "}", "recursion limit exceeded at line 1 column 168"},
        {whole_file,
         R"({"party":{)" + carry +
             R"(,"settings":[{"game":"g","specs":[{"key":"k","label":"K","kind":"toggle","default":true,"junk":)" + deep +
             R"(}],"values":{}}]}})",
         "recursion limit exceeded at line 1 column 250"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

// Tests the key lookup apart from the reader. The result is the field's position in array form:
// `seats` gives 5, the same number that `[[]]` reports as its length when `seats` is missing.
TEST(SavedState, CarryFieldMatcher) {
    struct Case {
        std::string_view key;
        std::optional<std::size_t> pos;
    };
    // The last rows are near misses. A capital letter, a missing last letter, an empty key and a
    // trailing space must give no position, so that the reader treats such keys as unknown.
    const Case cases[] = {
        {"players", 0}, {"preferred_colors", 1}, {"profiles", 2}, {"player_settings", 3}, {"player_data", 4},
        {"seats", 5},   {"playlist", 6},         {"queued", 7},   {"history", 8},          {"settings", 9},
        {"activity", 10}, {"Players", std::nullopt}, {"seat", std::nullopt}, {"", std::nullopt},
        {"activity ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(visit_party_carry_field(c.key), c.pos) << c.key;
    // a key written with escapes matches once unescaped
    EXPECT_EQ(text_outcome<PartyCarry>(R"({"pl\u0061yers":[],"se\u0061ts":[],"queued":2})"),
              R"({"players":[],"preferred_colors":{},"profiles":{},"player_settings":{},"seats":[],"playlist":[],"queued":2,"history":[],"settings":[]})");
}

namespace {

// For ids written out in these tests; the result is unwrapped without a check, so the text must be
// a valid UUID.
PlayerId id_of(std::string_view text) { return json::Uuid::parse(text).value(); }

// A party with something in every field, texts that need escapes included.
PartyCarry full_carry() {
    const PlayerId ann = id_of("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const PlayerId bo = id_of("00000000-0000-4000-8000-00000000000b");
    PartyCarry carry;
    // Fills all eight members. The name mixes quotes, a backslash, a slash and a two-byte UTF-8
    // letter, which are escaped differently, and the resume test looks for its exact written form.
    carry.players.push_back(Player{ann, "Ann \"A\" \\ /\xc3\xa9", "#ff0000", "#f5e9be", "cat", {"quiz", "race"},
                                   "local:ann", 1});
    // The opposite of the first player: no optional member is set, so reading back must leave them
    // absent and not turn them into empty strings. The name brings in control characters, one of
    // them without a short escape.
    carry.players.push_back(Player{bo, "Bo\n\t\x01", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt,
                                   std::nullopt});
    carry.preferred_colors = {{ann, "#ff0000"}, {bo, "#00ff00"}};
    carry.profiles = {{ann, "local:ann"}};
    carry.player_settings["local:ann"]["quiz"] = {{"hard", true}, {"lives", std::int64_t{-3}}, {"name", "x"}};
    // An owner whose game has no settings. The empty object is a state of its own and must not be
    // dropped on the way through the text.
    carry.player_settings["party:00000000-0000-4000-8000-00000000000b"]["race"] = {};
    carry.player_data["local:ann"]["quiz"] =
        SavedPlayerData{json::Value(json::Object{{"level", json::Value(4)}, {"scores", json::Array{1.5, -2, "x"}}}), 9};
    // Data that is null at revision 0 still is an entry, and has to come back as one.
    carry.player_data["party:00000000-0000-4000-8000-00000000000b"]["race"] = SavedPlayerData{json::Value(), 0};
    // One seat for each occupant kind. The last one is empty yet has a controller, so the two
    // members are shown to be independent.
    carry.seats = {Seat{0, SeatLocal{ann}, "ordinal:0"}, Seat{1, SeatRemote{bo}, std::nullopt},
                   Seat{2, SeatAi{}, std::nullopt}, Seat{3, SeatEmpty{}, "ordinal:255"}};
    carry.playlist = {PlaylistEntry{"quiz", "Quiz"}, PlaylistEntry{"race", "Race \"GP\""}};
    carry.queued = 1;
    carry.history = {"lobby", "quiz"};
    GameSettings quiz;
    quiz.game = "quiz";
    quiz.revision = 12;
    quiz.can_undo = true;
    // One spec for each kind of setting. The first also has a description and player scope, the
    // two keys that are otherwise left out, so both the long and the short form are written.
    quiz.specs = {SettingSpec{"hard", "Hard", "harder questions", SettingToggle{false}, SettingScope::player},
                  SettingSpec{"rounds", "Rounds", std::nullopt, SettingNumber{-5, -10, 10}, SettingScope::party},
                  SettingSpec{"mode", "Mode", std::nullopt, SettingChoice{"a", {"a", "b"}}, SettingScope::party}};
    quiz.values = {{"rounds", std::int64_t{3}}, {"mode", "b"}};
    // `hard` has player scope, so its value is held under the player and not in `values`.
    quiz.players = {{ann, {{"hard", true}}}};
    // The second entry leaves everything but the name at its default, next to one where the fields
    // are filled.
    carry.settings = {quiz, GameSettings{"race", 0, false, {}, {}, {}}};
    carry.activity = {ActivityEntry{1, 1700000000, ActivityKind::joined, "Ann joined", std::nullopt},
                      ActivityEntry{2, 1700000060, ActivityKind::game_started, "Quiz started", "quiz"}};
    return carry;
}

}  // namespace

// Compares values, not texts, so it would also notice a field that the writer and the fixed
// expected texts had both forgotten, as long as `full_carry` fills it. A new carry field therefore
// needs a value there.
TEST(SavedState, WrittenCarryReadsBackEqual) {
    const PartyCarry carry = full_carry();
    std::string text;
    carry.write_json(text);
    auto back = from_json_text<PartyCarry>(text);
    // Stops the test here on failure, since the next line reads through `back`.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, carry);
    // left-out keys come back empty
    PartyCarry sparse = carry;
    // These two fields are the ones whose keys are left out when empty, so clearing them changes
    // the set of keys and not just their contents.
    sparse.player_data.clear();
    sparse.activity.clear();
    // Emptied before it is used again, so that the searches below see the sparse carry alone.
    text.clear();
    sparse.write_json(text);
    EXPECT_EQ(text.find("\"player_data\""), std::string::npos);
    EXPECT_EQ(text.find("\"activity\""), std::string::npos);
    // Without the keys the reader has to supply empty maps and lists, equal to the cleared ones.
    EXPECT_EQ(from_json_text<PartyCarry>(text).value(), sparse);
}

TEST(SavedState, ResumeWrittenReadsBackEqual) {
    Resume resume;
    resume.party = full_carry();
    WebCarry web;
    // Profiles and bindings share the owner key `local:ann`, while the link revisions are keyed by
    // the player's id. Both kinds of key must survive the text.
    web.profiles["local:ann"] = Profile{"ann", "Ann", "#f5e9be", "#ff0000", "cat"};
    web.bindings["local:ann"] = resume.party.players.front().id;
    web.link_revisions[resume.party.players.front().id] = 3;
    web.cloud_session = "session-token";
    // `Resume` holds the web part as a JSON value and not as a `WebCarry`, so the record is
    // written, parsed and sorted by key first. The searches below depend on that order, with
    // `bindings` first and `room_code` last.
    resume.web = json::sort_keys(json::parse(to_json(web)).value());
    resume.lobby = "lobby-2";
    const std::string text = write_resume_text(resume);
    auto back = read_resume_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->party, resume.party);
    EXPECT_EQ(back->lobby, resume.lobby);
    // Must hold before the web part is read through the pointer-like access on the next line.
    ASSERT_TRUE(back->web);
    // Turned back into a `WebCarry` before comparing, so the check is about its fields and not
    // about how the JSON value stores them.
    EXPECT_EQ(read_web_carry(*back->web).value(), web);
    // through a scanner, as the resume file is read, with whitespace after it
    const std::string padded = text + "\n";
    // The padded text has a name of its own and so lives as long as the scanner that reads it.
    json::Scanner sc(padded);
    auto direct = Resume::read_json(sc);
    ASSERT_TRUE(direct) << direct.error().text();
    // Accepts the line break after the record; other characters there would be an error.
    EXPECT_TRUE(sc.finish());
    EXPECT_EQ(direct->party, resume.party);
    // pieces of the written form that readers elsewhere rely on
    EXPECT_NE(text.find(R"("name":"Bo\n\t\u0001")"), std::string::npos) << text;
    // Of the special characters in this name only the quotes and the backslash are escaped; the
    // slash and the UTF-8 bytes stand as they are.
    EXPECT_NE(text.find("\"name\":\"Ann \\\"A\\\" \\\\ /\xc3\xa9\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"key":"rounds","label":"Rounds","kind":"number","default":-5,"min":-10,"max":10})"),
              std::string::npos)
        << text;
    // Shows three things in one piece of text: owners ascend, with `local:` ahead of `party:`; the
    // number kinds 1.5 and -2 are kept; and null data is written out and not left out.
    EXPECT_NE(text.find(R"("player_data":{"local:ann":{"quiz":{"data":{"level":4,"scores":[1.5,-2,"x"]},"revision":9}},)"
                        R"("party:00000000-0000-4000-8000-00000000000b":{"race":{"data":null,"revision":0}}})"),
              std::string::npos)
        << text;
    // Inside the web part an unset `room_code` is written as null, and `lobby` closes the whole
    // record.
    EXPECT_TRUE(text.ends_with(R"("room_code":null},"lobby":"lobby-2"})")) << text;
    EXPECT_NE(text.find(R"("web":{"bindings":{"local:ann":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"},"cloud_session":"session-token",)"),
              std::string::npos)
        << text;
}

TEST(SavedState, TextModeAgreesWithBufferedMode) {
    // One-byte deletions and values slipped in after `:`, `[` and `,`: where
    // both modes see well-formed JSON they accept the same carries and refuse
    // the others with the same text (text mode adding its position). The
    // sample holds none of the shapes on which the modes deliberately differ.
    PartyCarry carry;
    // The sample is small because the loop below copies and reads the text several times for each
    // of its bytes, yet it still has entries in most of the carry's fields.
    const PlayerId ann = id_of("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    carry.players.push_back(Player{ann, "A", "#1", std::nullopt, std::nullopt, {"g"}, std::nullopt, 2});
    carry.preferred_colors[ann] = "#1";
    carry.player_settings["o"]["g"] = {{"k", std::int64_t{1}}};
    carry.player_data["o"]["g"] = SavedPlayerData{json::Value(json::Array{1, "x"}), 3};
    carry.seats = {Seat{0, SeatLocal{ann}, "ordinal:1"}, Seat{1, SeatAi{}, std::nullopt}};
    carry.playlist = {PlaylistEntry{"g", "G"}};
    carry.queued = 1;
    // The inner braces give one spec with player scope and one value for the same key `k`, so
    // deletions also reach the flattened kind and the untagged value.
    carry.settings = {GameSettings{"g", 1, true,
                                   {SettingSpec{"k", "K", std::nullopt, SettingNumber{1, 0, 9}, SettingScope::player}},
                                   {{"k", std::int64_t{2}}}, {}}};
    carry.activity = {ActivityEntry{1, 2, ActivityKind::round, "r", "g"}};
    std::string text;
    carry.write_json(text);

    // Counts the mutations that were still JSON. The others merely show that both parsers refuse
    // them and say nothing about the records.
    std::size_t compared = 0;
    auto check = [&](const std::string& mutated) {
        auto tree = json::parse(mutated);
        auto direct = from_json_text<PartyCarry>(mutated);
        if (!tree) {
            // A text that the tree parser refuses must not be accepted by the direct reader
            // either. The messages are not compared here, because the buffered side never gets as
            // far as a record.
            EXPECT_FALSE(direct) << mutated;
            return;
        }
        ++compared;
        auto buffered = read<PartyCarry>(*tree);
        // The assertion leaves just this lambda, so a disagreement on one mutation does not end
        // the loop. It also guards the branches below, which read both results in the same way.
        ASSERT_EQ(bool(direct), bool(buffered)) << mutated;
        if (direct) {
            EXPECT_EQ(*direct, *buffered) << mutated;
        } else {
            EXPECT_TRUE(direct.error().has_position()) << mutated;
            // Compares `message`, which lacks the position; `text()` would differ between the
            // modes, as only the direct reader knows where it stands.
            EXPECT_EQ(direct.error().message, buffered.error().message) << mutated;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Deleting one byte often leaves valid JSON with another meaning. Without its `q` the key
        // `queued` becomes unknown, and both modes accept the carry with the default of 0. Without
        // a letter in `players` both must report the missing field.
        check(text.substr(0, i) + text.substr(i + 1));
        // The test on `i` comes first and keeps `text[i - 1]` from reading before the start.
        if (i > 0 && (text[i - 1] == ':' || text[i - 1] == '[' || text[i - 1] == ',')) {
            // The slipped texts end in a comma, so inside a list they become an extra element in
            // front of the old one: `["g"]` turns into `[null,"g"]`. After a colon the old value
            // is left without a key, as in `"queued":null,1`, and both parsers must refuse it.
            for (std::string_view slipped : {"null,", "1,", "{},", "[],", "\"x\","})
                check(text.substr(0, i) + std::string(slipped) + text.substr(i));
        }
    }
    // Keeps the test from passing on nothing: if nearly all mutations were malformed, the
    // comparison of the two modes would hardly have run.
    EXPECT_GT(compared, 300u);
}
