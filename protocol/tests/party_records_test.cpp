// Edge cases of the playlist, vote, room-log, action, command, playtest and
// phone-screen records that the generated form checks do not reach.

#include "party_samples.hpp"
#include "record_test_support.hpp"

#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/playlist.hpp"

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

// One table row. JSON text goes in and a single string comes out, so success and failure are
// compared in the same way: `expected` holds either the record written back as JSON or `error: `
// followed by the reader's message. The match is exact, so key order, omitted fields and message
// wording are all pinned by a row.
struct Case {
    // Selects the record type to read. It is stored per row, so one table can mix types, as the
    // action table does with three.
    Runner run;
    std::string input;
    std::string expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run can report several failing rows. They
// all fail on the same source line, and the trace of the input is what tells them apart.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.run(parse_json(c.input)), c.expected);
    }
}

// Pastes `number` in without quoting or escaping, so a row can pass any JSON value: `null`, `[1]`,
// or a string that brings its own quotes. Key `current` with `2e3` gives
// `{"entries":[],"current":2e3}`.
std::string playlist_with(const std::string& key, const std::string& number) {
    return "{\"entries\":[]," + std::string("\"") + key + "\":" + number + "}";
}

}  // namespace

// `current` and `queued` are read as a double that must then be whole and not negative: `2e3`
// gives 2000 and `-0.0` gives 0, but 1.5 is refused. The two differ on null, which means no value
// for `current` but is an error for `queued`.
TEST(PlaylistRecords, WholeNumbers) {
    const auto playlist = runner<PlaylistSnapshot>();
    const auto current = [](const std::string& n) { return playlist_with("current", n); };
    const auto queued = [](const std::string& n) { return playlist_with("queued", n); };
    // The input made by `current(n)` has no `queued`; the reader fills in 0 and the writer puts
    // that zero out, so it has to appear here.
    const auto current_is = [](const std::string& n) {
        return "{\"entries\":[],\"current\":" + n + ",\"queued\":0}";
    };
    // An absent `current` is left out on writing, not written as null.
    const auto queued_is = [](const std::string& n) { return "{\"entries\":[],\"queued\":" + n + "}"; };
    // Just above 2^64 doubles are 4096 apart. 18446744073709551617 therefore rounds down to 2^64
    // and is clamped to 18446744073709551615. 18446744073709555000 lies 3384 above 2^64, past the
    // halfway point of 2048, so it rounds up to 18446744073709555712 and is refused; the message
    // prints that double in its shortest form. In the array rows `queued` may be missing at the
    // end and becomes 0, but an empty array fails for want of `entries`.
    run_cases({
        {playlist, "{\"entries\":[]}", "{\"entries\":[],\"queued\":0}"},
        {playlist, current("1.0"), current_is("1")},
        {playlist, current("3"), current_is("3")},
        {playlist, current("2e3"), current_is("2000")},
        {playlist, current("-0"), current_is("0")},
        {playlist, current("-0.0"), current_is("0")},
        {playlist, current("null"), "{\"entries\":[],\"queued\":0}"},
        {playlist, current("-1"), "error: expected a whole number, got -1"},
        {playlist, current("1.5"), "error: expected a whole number, got 1.5"},
        {playlist, current("-2.5"), "error: expected a whole number, got -2.5"},
        {playlist, current("0.0000001"), "error: expected a whole number, got 0.0000001"},
        {playlist, current("1e20"), "error: expected a whole number, got 100000000000000000000"},
        // The number is shown with the fewest digits that give back the same double.
        {playlist, current("-9223372036854775808"), "error: expected a whole number, got -9223372036854776000"},
        // 2^64 itself is accepted and saturates; so does every integer that rounds to it.
        {playlist, current("18446744073709551616"), current_is("18446744073709551615")},
        {playlist, current("18446744073709551615"), current_is("18446744073709551615")},
        {playlist, current("18446744073709551617"), current_is("18446744073709551615")},
        {playlist, current("18446744073709555000"), "error: expected a whole number, got 18446744073709556000"},
        // Through the double: 2^53 + 1 comes out as 2^53.
        {playlist, current("9007199254740993"), current_is("9007199254740992")},
        {playlist, current("9007199254740992"), current_is("9007199254740992")},
        {playlist, current("\"1\""), "error: invalid type: string \"1\", expected f64"},
        {playlist, current("true"), "error: invalid type: boolean `true`, expected f64"},
        {playlist, current("[1]"), "error: invalid type: sequence, expected f64"},
        {playlist, queued("null"), "error: invalid type: null, expected f64"},
        {playlist, queued("2.0"), queued_is("2")},
        {playlist, queued("0"), queued_is("0")},
        {playlist, queued("-1"), "error: expected a whole number, got -1"},
        {playlist, queued("0.5"), "error: expected a whole number, got 0.5"},
        {playlist, queued("{}"), "error: invalid type: map, expected f64"},
        // Array form: the reader keeps whatever the sender claimed.
        {playlist, "[[],0]", current_is("0")},
        {playlist, "[[],null,4.0]", queued_is("4")},
        {playlist, "[[],1.5]", "error: expected a whole number, got 1.5"},
        {playlist, "[]", "error: invalid length 0, expected struct PlaylistSnapshot with 3 elements"},
        {playlist, "{\"entries\":null}", "error: invalid type: null, expected a sequence"},
        {playlist, "{\"entries\":[{\"game\":\"dice\"}]}", "error: missing field `title`"},
    });
}

// The wording tells too many elements from too few: three give `expected 2 elements in sequence`,
// one gives `expected struct PlaylistEntry with 2 elements`. A list may mix array and object
// forms, and both come out as objects with `game` first. One bad entry fails the whole list.
TEST(PlaylistRecords, Entries) {
    const auto entry = runner<PlaylistEntry>();
    const auto entries = runner<std::vector<PlaylistEntry>>();
    run_cases({
        {entry, "[\"dice\",\"Dice\"]", "{\"game\":\"dice\",\"title\":\"Dice\"}"},
        {entry, "[\"dice\",\"Dice\",\"x\"]", "error: invalid length 3, expected 2 elements in sequence"},
        {entry, "[\"dice\"]", "error: invalid length 1, expected struct PlaylistEntry with 2 elements"},
        {entry, "{\"game\":\"dice\",\"title\":7}", "error: invalid type: integer `7`, expected a string"},
        {entry, "{\"title\":\"Dice\"}", "error: missing field `game`"},
        // A game may occur more than once.
        {entries, "[[\"a\",\"A\"],{\"title\":\"A\",\"game\":\"a\"}]",
         "[{\"game\":\"a\",\"title\":\"A\"},{\"game\":\"a\",\"title\":\"A\"}]"},
        {entries, "[[\"a\",\"A\"],[\"b\"]]", "error: invalid length 1, expected struct PlaylistEntry with 2 elements"},
    });
}

TEST(PlaylistRecords, SnapshotEquality) {
    // In aggregate order: entries a and b, `current` 0, `queued` 1. With `current` at 0, the
    // nullopt row shows that an absent value is not equal to zero. The other unequal rows each
    // alter one part: a number, the letter case of a title, the order of the entries or how many
    // there are.
    const PlaylistSnapshot base{{{"a", "A"}, {"b", "B"}}, 0, 1};
    const std::vector<std::pair<PlaylistSnapshot, bool>> cases = {
        {base, true},
        {{{{"a", "A"}, {"b", "B"}}, std::nullopt, 1}, false},
        {{{{"a", "A"}, {"b", "B"}}, 1, 1}, false},
        {{{{"a", "A"}, {"b", "B"}}, 0, 0}, false},
        {{{{"a", "A"}, {"b", "b"}}, 0, 1}, false},
        {{{{"b", "B"}, {"a", "A"}}, 0, 1}, false},
        {{{{"a", "A"}}, 0, 1}, false},
    };
    // Comparing the result of == with the flag catches a wrong match as well as a missed one. The
    // streamed JSON identifies the row, as no trace is set here.
    for (const auto& [other, equal] : cases) EXPECT_EQ(other == base, equal) << to_json(other);
}

// `open` falls back to false and `decided` is dropped when absent or null, but `positions` is
// required. That is why `[]` reports length 1 and not 0: the missing first element gets its
// default, and reading stops at the second. `[true]` stops at the same place with the same
// message.
TEST(VoteRecords, Cases) {
    const auto vote = runner<VoteSnapshot>();
    // Sorts after `id`, yet stands first in the row with three positions. Sorting by player would
    // move it to the end and fail that row.
    const std::string other = "\"ffffffff-0000-4000-8000-000000000001\"";
    // The same UUID as `id` in capitals. It must come out in lower case, and as a second entry for
    // that player beside the one from `id`, not merged with it.
    const std::string upper = "\"0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9\"";
    // An option may be a bare string or a one-key map holding null or `{}`, and is written back as
    // the string. Names are case-sensitive, so `Skip` is unknown. In the row with `ann`, `a`
    // passes as a hex digit, so the error names `n`, at position 2 counted from one.
    run_cases({
        {vote, "{\"positions\":[]}", "{\"open\":false,\"positions\":[]}"},
        {vote, "{\"open\":true}", "error: missing field `positions`"},
        {vote, "{\"open\":null,\"positions\":[]}", "error: invalid type: null, expected a boolean"},
        {vote, "{\"open\":1,\"positions\":[]}", "error: invalid type: integer `1`, expected a boolean"},
        {vote, "{\"positions\":null}", "error: invalid type: null, expected a sequence"},
        {vote, "{\"positions\":[],\"decided\":null}", "{\"open\":false,\"positions\":[]}"},
        {vote, "{\"positions\":[],\"decided\":\"skip\"}", "{\"open\":false,\"positions\":[],\"decided\":\"skip\"}"},
        {vote, "{\"positions\":[],\"decided\":{\"skip\":{}}}",
         "{\"open\":false,\"positions\":[],\"decided\":\"skip\"}"},
        {vote, "{\"positions\":[],\"decided\":\"Skip\"}",
         "error: unknown variant `Skip`, expected one of `replay`, `skip`, `next_game`, `quit`"},
        {vote, "{\"positions\":[],\"decided\":1}", "error: invalid type: integer `1`, expected string or map"},
        // Kept as given: not sorted, repeats not merged, ids written in canonical text.
        {vote, "{\"positions\":[[" + other + ",\"quit\"],[" + upper + ",\"skip\"],[" + id + ",{\"replay\":null}]]}",
         "{\"open\":false,\"positions\":[[" + other + ",\"quit\"],[" + id + ",\"skip\"],[" + id + ",\"replay\"]]}"},
        {vote, "{\"positions\":[[" + id + ",\"skip\",\"quit\"]]}",
         "error: invalid length 3, expected 2 elements in sequence"},
        {vote, "{\"positions\":[[" + id + "]]}", "error: invalid length 1, expected a tuple of size 2"},
        {vote, "{\"positions\":[{\"player\":" + id + ",\"option\":\"skip\"}]}",
         "error: invalid type: map, expected a tuple of size 2"},
        {vote, "{\"positions\":[[\"ann\",\"skip\"]]}",
         "error: UUID parsing failed: invalid character: found `n` at 2"},
        {vote, "{\"positions\":[[" + id + ",\"abstain\"]]}",
         "error: unknown variant `abstain`, expected one of `replay`, `skip`, `next_game`, `quit`"},
        {vote, "[true]", "error: invalid length 1, expected struct VoteSnapshot with 3 elements"},
        {vote, "[]", "error: invalid length 1, expected struct VoteSnapshot with 3 elements"},
        {vote, "[true,[]]", "{\"open\":true,\"positions\":[]}"},
        {vote, "[false,[],\"quit\"]", "{\"open\":false,\"positions\":[],\"decided\":\"quit\"}"},
    });
}

// `id` must be written as an integer here: `1.0` is refused although its value is whole.
// 18446744073709551616 is one more than 64 bits can hold, so the parser has already made it a
// float, and the message calls it one.
TEST(ActivityRecords, Cases) {
    const auto entry = runner<ActivityEntry>();
    // Serves as both input and expected text, so its keys must stay in the order in which the
    // writer puts them out. `kind` is pasted raw, which lets a row pass a map or a number.
    const auto line = [](const std::string& id_text, const std::string& kind) {
        return "{\"id\":" + id_text + ",\"at\":5,\"kind\":" + kind + ",\"text\":\"t\"}";
    };
    // When several fields are missing, the error names the first in record order: the row with
    // just `at` and `kind` lacks `id` and `text`, and reports `id`. In array form the trailing
    // `game` may be left out, but three elements stop at the missing `text`.
    run_cases({
        {entry, line("0", "\"joined\""), line("0", "\"joined\"")},
        {entry, line("1", "{\"game\":null}"), line("1", "\"game\"")},
        {entry, "{\"id\":1,\"at\":5,\"kind\":\"round\",\"text\":\"t\",\"game\":null}", line("1", "\"round\"")},
        // The strict integer rule, unlike the playlist's whole numbers.
        {entry, line("1.0", "\"joined\""), "error: invalid type: floating point `1.0`, expected u64"},
        {entry, line("-1", "\"joined\""), "error: invalid value: integer `-1`, expected u64"},
        {entry, line("18446744073709551616", "\"joined\""),
         "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {entry, line("1", "\"Joined\""),
         "error: unknown variant `Joined`, expected one of `joined`, `left`, `profile`, `controller`, `phone`, "
         "`game_started`, `round`, `setting`, `action`, `game`"},
        {entry, line("1", "6"), "error: invalid type: integer `6`, expected string or map"},
        {entry, "{\"at\":5,\"kind\":\"left\"}", "error: missing field `id`"},
        {entry, "{\"id\":0,\"text\":\"t\"}", "error: missing field `at`"},
        {entry, "[3,4,\"phone\",\"Ann linked a phone\"]",
         "{\"id\":3,\"at\":4,\"kind\":\"phone\",\"text\":\"Ann linked a phone\"}"},
        {entry, "[3,4,\"phone\"]", "error: invalid length 3, expected struct ActivityEntry with 5 elements"},
    });
}

// Defaults are not written: a false `confirm`, an absent `description`, empty `examples` and an
// absent `mcp` all vanish from the output. Null is accepted for `description` and `mcp`, but not
// for `confirm`, which may be left out yet must be a boolean when given.
TEST(ActionRecords, Cases) {
    const auto action = runner<GameAction>();
    const auto actions = runner<GameActions>();
    const auto commands = runner<GameCommands>();
    // The shortest written form of an action. Several different inputs below must all reduce to
    // it, and it is also nested in the `actions` list row.
    const std::string two = "{\"key\":\"k\",\"label\":\"L\"}";
    run_cases({
        {action, "{\"key\":\"k\",\"label\":\"L\",\"confirm\":false,\"description\":null}", two},
        {action, "{\"confirm\":true,\"label\":\"L\",\"key\":\"k\"}", "{\"key\":\"k\",\"label\":\"L\",\"confirm\":true}"},
        {action, "{\"key\":\"k\",\"label\":\"L\",\"confirm\":null}", "error: invalid type: null, expected a boolean"},
        {action, "[\"k\",\"L\"]", two},
        {action, "[\"k\",\"L\",null,true]", "{\"key\":\"k\",\"label\":\"L\",\"confirm\":true}"},
        {action, "[\"k\",\"L\",null,true,1]", "error: invalid length 5, expected 4 elements in sequence"},
        {action, "[\"k\"]", "error: invalid length 1, expected struct GameAction with 4 elements"},
        // Limits are the daemon's business, not the reader's.
        {action, "{\"key\":\"not a key!\",\"label\":\"" + std::string(41, 'x') + "\"}",
         "{\"key\":\"not a key!\",\"label\":\"" + std::string(41, 'x') + "\"}"},
        {actions, "{\"game\":\"dice\"}", "error: missing field `actions`"},
        {actions, "{\"game\":\"dice\",\"actions\":[]}", "{\"game\":\"dice\",\"actions\":[]}"},
        {actions, "[\"dice\",[[\"k\",\"L\"]]]", "{\"game\":\"dice\",\"actions\":[" + two + "]}"},
        {actions, "[\"dice\"]", "error: invalid length 1, expected struct GameActions with 2 elements"},
        {actions, "{\"game\":\"dice\",\"actions\":[{\"key\":\"k\"}]}", "error: missing field `label`"},
        {commands, "{\"game\":\"g\",\"description\":\"d\",\"examples\":[],\"mcp\":null}",
         "{\"game\":\"g\",\"description\":\"d\"}"},
        {commands, "{\"game\":\"g\"}", "error: missing field `description`"},
        {commands, "{\"game\":\"g\",\"description\":null}", "error: invalid type: null, expected a string"},
        {commands, "{\"game\":\"g\",\"description\":\"d\",\"examples\":[1]}",
         "error: invalid type: integer `1`, expected a string"},
        {commands, "[\"g\",\"d\"]", "{\"game\":\"g\",\"description\":\"d\"}"},
        {commands, "[\"g\",\"d\",[\"x\"],\"/m\",0]", "error: invalid length 5, expected 4 elements in sequence"},
        {commands, "[\"g\"]", "error: invalid length 1, expected struct GameCommands with 4 elements"},
    });
}

// Thirteen actions in array form must all arrive, in order. The last one is checked by key, so a
// list cut short or reordered at the end would show.
TEST(ActionRecords, LongListsReadWhole) {
    std::string text = "{\"game\":\"dice\",\"actions\":[";
    // The comma goes before each item except the first, since `i` is 0 there. The text starts
    // `["k0","L"],["k1","L"]` and ends with `["k12","L"]`.
    for (int i = 0; i < 13; ++i) text += std::string(i ? "," : "") + "[\"k" + std::to_string(i) + "\",\"L\"]";
    text += "]}";
    auto read_back = read_game_actions(parse_json(text));
    ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
    // Has to be an ASSERT: with fewer than 13 actions, the index 12 below would read past the end
    // of the vector.
    ASSERT_EQ(read_back->actions.size(), 13u);
    EXPECT_EQ(read_back->actions[12].key, "k12");
}

// `entry` takes any JSON value and must be present; an explicit null counts as present. `versions`
// may be left out, but null or an array is refused, and an empty map is still written as `{}`.
TEST(PlaytestRecords, Cases) {
    const auto playtest = runner<Playtest>();
    // Numbers inside `entry` keep their kind: `2e3` stays a float and prints as 2000.0, `-0.0`
    // keeps its sign, and 18446744073709551615 stays an exact integer instead of passing through a
    // double as playlist numbers do. For repeated keys the last value wins, so `windows` ends as
    // 1.1, and `linux` is written before it although it was read later.
    run_cases({
        {playtest, "{\"entry\":5}", "{\"entry\":5,\"versions\":{}}"},
        {playtest, "{\"entry\":\"x\"}", "{\"entry\":\"x\",\"versions\":{}}"},
        {playtest, "{\"entry\":null}", "{\"entry\":null,\"versions\":{}}"},
        {playtest, "{\"versions\":{}}", "error: missing field `entry`"},
        // Objects inside the entry come out with their keys in byte order, at every depth.
        {playtest, "{\"entry\":{\"title\":\"T\",\"id\":\"x\",\"b\":[{\"z\":1,\"a\":-2}]}}",
         "{\"entry\":{\"b\":[{\"a\":-2,\"z\":1}],\"id\":\"x\",\"title\":\"T\"},\"versions\":{}}"},
        {playtest, "{\"entry\":{\"a\":1,\"a\":2}}", "{\"entry\":{\"a\":2},\"versions\":{}}"},
        {playtest, "{\"entry\":[2e3,2.50,-0.0,18446744073709551615,-1]}",
         "{\"entry\":[2000.0,2.5,-0.0,18446744073709551615,-1],\"versions\":{}}"},
        {playtest, "{\"entry\":{},\"versions\":{\"windows\":\"1.0\",\"linux\":\"2\",\"windows\":\"1.1\"}}",
         "{\"entry\":{},\"versions\":{\"linux\":\"2\",\"windows\":\"1.1\"}}"},
        {playtest, "{\"entry\":{},\"versions\":{\"windows\":1}}", "error: invalid type: integer `1`, expected a string"},
        {playtest, "{\"entry\":{},\"versions\":null}", "error: invalid type: null, expected a map"},
        {playtest, "{\"entry\":{},\"versions\":[]}", "error: invalid type: sequence, expected a map"},
        {playtest, "[[1,{\"b\":0,\"a\":0}]]", "{\"entry\":[1,{\"a\":0,\"b\":0}],\"versions\":{}}"},
        {playtest, "[]", "error: invalid length 0, expected struct Playtest with 2 elements"},
        {playtest, "[1,{},2]", "error: invalid length 3, expected 2 elements in sequence"},
    });
}

TEST(PlaytestRecords, EntryIsHeldCanonical) {
    // Two entries that differ only in key order are the same playtest.
    auto a = read_playtest(parse_json("{\"entry\":{\"id\":\"x\",\"title\":\"T\"}}"));
    auto b = read_playtest(parse_json("{\"entry\":{\"title\":\"T\",\"id\":\"x\"}}"));
    // Both results must hold a value before they are dereferenced below, so this stops the test
    // instead of only recording a failure.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
    // `find` returns a pointer that is null when the key is missing, hence the ASSERT before
    // `as_string` is called through it. The lookup also shows that the entry stays usable as a
    // JSON object after reading.
    const auto* title = a->entry.find("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->as_string(), "T");
}

// Null and absent optional fields both vanish on writing, but an empty string is a value and is
// kept, as the `android` row shows. Only `game` is required on a screen and only `name` on an app,
// so one-element arrays are enough in array form.
TEST(CompanionRecords, Cases) {
    const auto screen = runner<CompanionScreen>();
    const auto app_of = runner<CompanionApp>();
    run_cases({
        {screen, "{\"game\":\"dice\"}", "{\"game\":\"dice\"}"},
        {screen, "{\"game\":\"dice\",\"entry\":null,\"root\":null,\"app\":null}", "{\"game\":\"dice\"}"},
        {screen, "{\"game\":\"dice\",\"app\":{\"name\":\"D\"}}", "{\"game\":\"dice\",\"app\":{\"name\":\"D\"}}"},
        {screen, "{\"game\":\"dice\",\"app\":[\"D\",null,\"https://x\"]}",
         "{\"game\":\"dice\",\"app\":{\"name\":\"D\",\"download\":\"https://x\"}}"},
        {screen, "{\"game\":\"dice\",\"app\":{\"android\":\"a.b\"}}", "error: missing field `name`"},
        {screen, "{\"game\":\"dice\",\"app\":\"D\"}", "error: invalid type: string \"D\", expected struct CompanionApp"},
        {screen, "{\"game\":\"dice\",\"entry\":\"index.html\"}", "{\"game\":\"dice\",\"entry\":\"index.html\"}"},
        // Paths are checked where a game declares its screen, not here.
        {screen, "{\"game\":\"dice\",\"entry\":\"../../x\",\"root\":\"relative\"}",
         "{\"game\":\"dice\",\"entry\":\"../../x\",\"root\":\"relative\"}"},
        {screen, "{\"game\":\"C:\\\\dir \\\"q\\\"\\u0001\\t\\/\"}",
         "{\"game\":\"C:\\\\dir \\\"q\\\"\\u0001\\t/\"}"},
        {screen, "[\"dice\"]", "{\"game\":\"dice\"}"},
        {screen, "[\"dice\",\"i.html\",\"C:\\\\g\",null]", "{\"game\":\"dice\",\"entry\":\"i.html\",\"root\":\"C:\\\\g\"}"},
        {screen, "[]", "error: invalid length 0, expected struct CompanionScreen with 4 elements"},
        {screen, "[\"dice\",null,null,null,null]", "error: invalid length 5, expected 4 elements in sequence"},
        {app_of, "{\"name\":\"D\",\"android\":\"\"}", "{\"name\":\"D\",\"android\":\"\"}"},
        {app_of, "{\"name\":\"   \",\"android\":\"!!\",\"download\":\"ftp://x\"}",
         "{\"name\":\"   \",\"android\":\"!!\",\"download\":\"ftp://x\"}"},
        {app_of, "[]", "error: invalid length 0, expected struct CompanionApp with 3 elements"},
        {app_of, "[\"D\",null,null,null]", "error: invalid length 4, expected 3 elements in sequence"},
        {app_of, "{\"name\":null}", "error: invalid type: null, expected a string"},
    });
}

TEST(CompanionRecords, TextsRoundTripUnchanged) {
    // The fields are positional: game, entry, root, then the app with name, android and download.
    // A hex escape in a C++ literal takes in all hex digits that follow, so text added after
    // `\x1f` or `\x7f` must not start with one, or the literal has to be split.
    const CompanionScreen screen{"dice", "a b/\xc3\xa9.html", "\\\\?\\C:\\games\\\"dice\"\x1f",
                                 CompanionApp{"D\n", std::nullopt, "x\x7f"}};
    const std::string text = to_json(screen);
    EXPECT_EQ(text,
              "{\"game\":\"dice\",\"entry\":\"a b/\xc3\xa9.html\",\"root\":\"\\\\\\\\?\\\\C:\\\\games\\\\\\\"dice\\\"\\u001f\","
              "\"app\":{\"name\":\"D\\n\",\"download\":\"x\x7f\"}}");
    // Reading the written text back and comparing whole records also covers the absent `android`,
    // which is missing from the text and must return as nullopt.
    auto back = read_companion_screen(parse_json(text));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_TRUE(*back == screen);
}

TEST(ActivityRecords, LogNumbersLinesAndKeepsTheNewest) {
    std::vector<ActivityEntry> log;
    // The return value is the number given to the new line, starting at 0 for an empty log.
    EXPECT_EQ(append_activity(log, 10, ActivityKind::joined, "Ann joined"), 0u);
    EXPECT_EQ(append_activity(log, 11, ActivityKind::round, "Round over", "dice"), 1u);
    EXPECT_EQ(to_json(log),
              "[{\"id\":0,\"at\":10,\"kind\":\"joined\",\"text\":\"Ann joined\"},"
              "{\"id\":1,\"at\":11,\"kind\":\"round\",\"text\":\"Round over\",\"game\":\"dice\"}]");

    // Starts at 2 because two lines are already there. With a limit of 200 this adds 198 lines,
    // numbered 2 to 199, and fills the log exactly.
    for (std::uint64_t i = 2; i < max_activity_entries; ++i) append_activity(log, 12, ActivityKind::game, "x");
    ASSERT_EQ(log.size(), max_activity_entries);
    EXPECT_EQ(log.front().id, 0u);
    // The 201st line drops the oldest.
    EXPECT_EQ(append_activity(log, 13, ActivityKind::left, "Ann left"), max_activity_entries);
    ASSERT_EQ(log.size(), max_activity_entries);
    EXPECT_EQ(log.front().id, 1u);
    // Numbers are not reused or shifted when a line is dropped: the size stays at the limit while
    // the ids now run from 1 to the limit itself.
    EXPECT_EQ(log.back().id, max_activity_entries);
    EXPECT_EQ(log.back().text, "Ann left");

    // A log read back after a restart continues after its highest number.
    auto carried = read<std::vector<ActivityEntry>>(
        parse_json("[[40,1,\"joined\",\"a\"],[41,2,\"left\",\"b\"]]"));
    ASSERT_TRUE(carried.has_value());
    // 41 is the highest number in the log, so the next is 42. Numbering by size would give 2 here
    // and repeat ids that an earlier log had already used.
    EXPECT_EQ(append_activity(*carried, 3, ActivityKind::joined, "c"), 42u);
}
