// Edge cases of the party records that the generated checks do not reach:
// particular values, enumeration shapes inside records, the flattened kind of
// a setting and array forms with defaults between required fields.

#include "record_test_support.hpp"

#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

// Carries its own quotes, so it can be pasted into a text either as a JSON value or, as
// `GameSettingsCases` does under `players`, as an object key.
const std::string id = "\"0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"";

// One row of a table. The runner hides the record type behind a plain function, so rows for
// different records can stand in the same list.
struct Case {
    Runner run;
    std::string input;
    // Either the written form or `error: ` and the message. A written form here claims more than
    // that the input reads: `outcome` gives a different text when the value does not survive being
    // written and read again.
    std::string expected;
};

// Runs the rows in order and goes on after a mismatch, so one run shows the failing rows together.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Set before `parse_json` is called, so that a row whose input is not JSON at all is also
        // reported with its text.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.run(parse_json(c.input)), c.expected);
    }
}

}  // namespace

TEST(PlayerRecords, Cases) {
    // Null means absent for an optional field such as `color`, but it is refused for `library`,
    // which is a list with a default and not an optional. Keys match by exact case: `Name` counts
    // as an unknown key, so `name` is reported missing. In array form the first two elements are
    // enough, and a ninth one is refused.
    const auto player = runner<Player>();
    // The state may be given as a string or as an object with the variant as its one key and null
    // under it. Both come back as the plain string. A number is refused, so the position of a
    // variant in the enumeration is not part of the format here.
    const auto presence = runner<PlayerPresence>();
    // The axes are a fixed array of six, and the two length errors differ. Five values run out
    // early and give `an array of length 6`; seven are read up to the sixth and then counted,
    // giving `6 elements in sequence`. The value 40000 is over the i16 limit of 32767, and
    // 4294967296 is 2^32, one above the largest u32.
    const auto controller = runner<ControllerState>();
    // The occupant's `kind` decides which other keys matter. For `ai` a `player_id` is ignored and
    // lost on writing, while for `local` the same key is required.
    const auto seat = runner<Seat>();
    // The written form of a player with nothing but the required fields. Inputs that differ only
    // in key order, a null color, an empty library, an unknown key, array form or the spelling of
    // the id must end in this one text.
    const std::string ann = "{\"id\":" + id + ",\"name\":\"Ann\"}";
    run_cases({
        {player, "{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":0}", "{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":0}"},
        {player, "{\"id\":" + id + ",\"name\":\"Ann\",\"color\":null,\"library\":[]}", ann},
        {player, "{\"name\":\"Ann\",\"id\":" + id + ",\"seat\":3}", ann},
        {player, "{\"id\":" + id + ",\"Name\":\"Ann\"}", "error: missing field `name`"},
        {player, "{\"id\":" + id + ",\"name\":null}", "error: invalid type: null, expected a string"},
        {player, "[" + id + ",\"Ann\"]", ann},
        {player, "[" + id + ",\"Ann\",null,null,null,[],null,null,1]",
         "error: invalid length 9, expected 8 elements in sequence"},
        {player, "{\"id\":\"0B1C2D3E4F5046178293A4B5C6D7E8F9\",\"name\":\"Ann\"}", ann},
        {player, "{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":256}",
         "error: invalid value: integer `256`, expected u8"},
        {player, "{\"id\":" + id + ",\"name\":\"Ann\",\"library\":null}",
         "error: invalid type: null, expected a sequence"},
        {presence, "{\"player_id\":" + id + ",\"state\":\"idle\"}",
         "error: unknown variant `idle`, expected one of `active`, `warning`, `sleeping`"},
        {presence, "{\"player_id\":" + id + ",\"state\":2}",
         "error: invalid type: integer `2`, expected string or map"},
        {presence, "{\"player_id\":" + id + ",\"state\":{\"sleeping\":null}}",
         "{\"player_id\":" + id + ",\"state\":\"sleeping\"}"},
        {seat, "[1,{\"kind\":\"ai\"}]", "{\"index\":1,\"occupant\":{\"kind\":\"ai\"}}"},
        {seat, "{\"index\":1,\"occupant\":{\"kind\":\"ai\",\"player_id\":" + id + "}}",
         "{\"index\":1,\"occupant\":{\"kind\":\"ai\"}}"},
        {seat, "{\"index\":1,\"occupant\":{\"kind\":\"local\"}}", "error: missing field `player_id`"},
        {seat, "{\"index\":1,\"occupant\":{\"kind\":\"guest\"}}",
         "error: unknown variant `guest`, expected one of `local`, `remote`, `ai`, `empty`"},
        {controller, "{\"controller\":\"ordinal:0\",\"axes\":[1,2,3,4,5],\"buttons\":0}",
         "error: invalid length 5, expected an array of length 6"},
        {controller, "{\"controller\":\"ordinal:0\",\"axes\":[1,2,3,4,5,6,7],\"buttons\":0}",
         "error: invalid length 7, expected 6 elements in sequence"},
        {controller, "{\"controller\":\"ordinal:0\",\"axes\":[1,2,3,40000,5,6],\"buttons\":0}",
         "error: invalid value: integer `40000`, expected i16"},
        {controller, "{\"controller\":\"ordinal:0\",\"axes\":[0,0,0,0,0,0],\"buttons\":4294967296}",
         "error: invalid value: integer `4294967296`, expected u32"},
    });
}

// An error inside a list is passed up unchanged, with neither the index nor the list mentioned.
// The bad element stands third in the first check and first in the second, and the message is the
// same.
TEST(PlayerRecords, ListErrorIsTheElementsOwn) {
    const std::string good = "{\"id\":" + id + ",\"name\":\"Ann\"}";
    const std::string bad = "{\"id\":" + id + "}";
    EXPECT_EQ(outcome_of<std::vector<Player>>("[" + good + "," + good + "," + bad + "]"),
              "error: missing field `name`");
    EXPECT_EQ(outcome_of<std::vector<Player>>("[" + bad + "]"), "error: missing field `name`");
}

TEST(PlayerRecords, LongListsReadInFull) {
    // More texts than fit in 1 MiB of element storage: the list is read in
    // full, and since the reserve stopped at 1 MiB it grew past it rather
    // than being sized to the announced count.
    const std::size_t cap = (std::size_t{1} << 20) / sizeof(std::string);
    // With a `std::string` of 32 bytes, `cap` is 1048576 / 32 = 32768 and the list gets 32868
    // items, 100 more than the reserve covers. The figure follows the library's string size, so
    // the test must keep computing it.
    json::Array items(cap + 100, json::Value("a"));
    // A last element unlike the others shows in `back()` that the tail itself arrived, which the
    // size alone would not prove.
    items.back() = json::Value("z");
    // Calls `read` directly instead of going through `outcome`, because the capacity checked below
    // cannot be seen in written text.
    auto list = read<std::vector<std::string>>(json::Value(std::move(items)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), cap + 100);
    EXPECT_EQ(list->back(), "z");
    // Tells growth from an exact reserve. A vector that doubles goes from 32768 to 65536 when the
    // next item arrives, well over the 32868 in use; one reserved for the announced count would
    // normally have capacity equal to size.
    EXPECT_GT(list->capacity(), list->size());

    auto small = read<std::vector<std::string>>(json::Value(json::Array(1000, json::Value("a"))));
    ASSERT_TRUE(small);
    // Below the cap the reserve follows the count: 1000 strings of 32 bytes take 32000 bytes, far
    // under 1 MiB. The exact equality relies on the library reserving just what it is asked for,
    // which the common ones do.
    EXPECT_EQ(small->capacity(), 1000u);
}

TEST(GameRecords, Cases) {
    // `controller` is the default of `play_with` and is therefore left out when written. The
    // object form of a variant may hold null or an empty object. Null for the whole field is
    // refused, although null for the optional `tagline` is taken as absent. A `min_players` of 0
    // is read and written as given; the u8 range is the bound tested here, so 256 fails. Nested
    // records may use array form inside an object, as `launch` does.
    const auto meta = runner<GameMeta>();
    // `env` is a map, so a repeated key is no error and the later value stays: `A` ends as `2`.
    // Record fields behave otherwise and are refused when repeated, so the parsed tree has to keep
    // both entries and leave the choice to the reader. Empty `args` and `env` are left out on
    // writing, but null is not accepted in their place.
    const auto launch = runner<LaunchSpec>();
    // `current` is written only when true. False therefore reads and disappears, while null is an
    // error.
    const auto lobby = runner<LobbyChoice>();
    // Left without its closing brace so that a row can append further keys; each use has to close
    // it.
    const std::string dice = "{\"id\":\"dice\",\"title\":\"Dice\"";
    run_cases({
        {meta, dice + ",\"play_with\":\"controller\"}", dice + "}"},
        {meta, dice + ",\"play_with\":{\"phone\":null}}", dice + ",\"play_with\":\"phone\"}"},
        {meta, dice + ",\"play_with\":{\"phone\":{}}}", dice + ",\"play_with\":\"phone\"}"},
        {meta, dice + ",\"min_phones\":2,\"play_with\":\"controller_or_phone\",\"max_players\":8}",
         dice + ",\"max_players\":8,\"play_with\":\"controller_or_phone\",\"min_phones\":2}"},
        {meta, dice + ",\"tagline\":null}", dice + "}"},
        {meta, dice + ",\"play_with\":null}", "error: invalid type: null, expected string or map"},
        {meta, dice + ",\"play_with\":\"Phone\"}",
         "error: unknown variant `Phone`, expected one of `controller`, `phone`, `controller_and_phone`, "
         "`controller_or_phone`"},
        {meta, dice + ",\"min_players\":256}", "error: invalid value: integer `256`, expected u8"},
        {meta, dice + ",\"min_players\":0}", dice + ",\"min_players\":0}"},
        {meta, "[\"dice\",\"Dice\"]", dice + "}"},
        {meta, "[\"dice\"]", "error: invalid length 1, expected struct GameMeta with 15 elements"},
        {meta, dice + ",\"launch\":[\"dice.exe\",[\"-x\"]]}", dice + ",\"launch\":{\"command\":\"dice.exe\",\"args\":[\"-x\"]}}"},
        {meta, dice + ",\"launch\":{}}", "error: missing field `command`"},
        {launch, "{\"command\":\"g\",\"env\":{\"B\":\"2\",\"A\":\"1\"}}", "{\"command\":\"g\",\"env\":{\"A\":\"1\",\"B\":\"2\"}}"},
        {launch, "{\"command\":\"g\",\"env\":{\"A\":\"1\",\"A\":\"2\"}}", "{\"command\":\"g\",\"env\":{\"A\":\"2\"}}"},
        {launch, "{\"command\":\"g\",\"env\":{\"A\":1}}", "error: invalid type: integer `1`, expected a string"},
        {launch, "{\"command\":\"g\",\"args\":[],\"env\":{}}", "{\"command\":\"g\"}"},
        {launch, "{\"command\":\"g\",\"args\":null}", "error: invalid type: null, expected a sequence"},
        {launch, "{\"command\":\"g\",\"env\":null}", "error: invalid type: null, expected a map"},
        {launch, "{\"args\":[]}", "error: missing field `command`"},
        {launch, "[\"g\",[],null,{},1]", "error: invalid length 5, expected 4 elements in sequence"},
        {lobby, "{\"id\":\"l\",\"title\":\"L\",\"current\":false}", "{\"id\":\"l\",\"title\":\"L\"}"},
        {lobby, "{\"id\":\"l\",\"title\":\"L\",\"current\":null}", "error: invalid type: null, expected a boolean"},
        {lobby, "[\"l\",\"L\",true,1]", "error: invalid length 4, expected 3 elements in sequence"},
    });
}

// The fields of a setting's kind lie flat among the record's own keys, so the reader must sort out
// which keys belong to whom. Input may come in any order. Output is fixed: `key`, `label`,
// `description`, `kind`, the kind's fields, then `scope`.
TEST(SettingRecords, SpecCases) {
    // `kind` may be a name or an index: 0 is toggle, 1 number and 2 choice, so 3 is out of range.
    // A negative number fails earlier, as a wrong type. A list is refused for the whole record,
    // unlike the other records in these tables that are given one.
    const auto spec = runner<SettingSpec>();
    // Has no braces, so a row can put it in the middle of an object or repeat its `key` after it.
    const std::string rounds = "\"key\":\"rounds\",\"label\":\"Rounds\"";
    // Serves as input and as expected text. A kind given as 1, shuffled keys with the default
    // `party` scope, and an unknown `unit` must all come back as exactly this.
    const std::string number = "{" + rounds + ",\"kind\":\"number\",\"default\":3,\"min\":1,\"max\":9}";
    const std::string kinds = "expected one of `toggle`, `number`, `choice`";
    // The kind's missing fields are reported in their own order, so a bare number setting names
    // `default`, not `min`. A default of 20 with a maximum of 10 reads and comes back as it was:
    // the reader checks types, not the relation between the fields. The type bounds are exact:
    // 9223372036854775808 is 2^63 and one too large for i64, while its negative is the smallest
    // i64 and is accepted. A whole number written as `3.0` is still a float and is refused.
    run_cases({
        {spec, number, number},
        {spec, "{" + rounds + ",\"kind\":1,\"default\":3,\"min\":1,\"max\":9}", number},
        {spec, "{\"max\":9,\"kind\":\"number\"," + rounds + ",\"min\":1,\"scope\":\"party\",\"default\":3}", number},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":3,\"min\":1,\"max\":9,\"unit\":\"s\"}", number},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":20,\"min\":1,\"max\":10}",
         "{" + rounds + ",\"kind\":\"number\",\"default\":20,\"min\":1,\"max\":10}"},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":3,\"min\":1}", "error: missing field `max`"},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"min\":1,\"max\":9}", "error: missing field `default`"},
        {spec, "{" + rounds + ",\"kind\":\"number\"}", "error: missing field `default`"},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":3.0,\"min\":1,\"max\":9}",
         "error: invalid type: floating point `3.0`, expected i64"},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":9223372036854775808,\"min\":1,\"max\":9}",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {spec, "{" + rounds + ",\"kind\":\"number\",\"default\":-9223372036854775808,\"min\":-1,\"max\":9}",
         "{" + rounds + ",\"kind\":\"number\",\"default\":-9223372036854775808,\"min\":-1,\"max\":9}"},
        {spec, "{\"kind\":\"toggle\",\"default\":true,\"key\":\"fast\",\"label\":\"Fast\",\"min\":1,\"options\":[]}",
         "{\"key\":\"fast\",\"label\":\"Fast\",\"kind\":\"toggle\",\"default\":true}"},
        {spec, "{\"key\":\"fast\",\"label\":\"Fast\",\"kind\":\"toggle\",\"default\":\"yes\"}",
         "error: invalid type: string \"yes\", expected a boolean"},
        {spec, "{\"key\":\"fast\",\"label\":\"Fast\",\"kind\":\"toggle\"}", "error: missing field `default`"},
        {spec, "{\"key\":\"fast\",\"label\":\"Fast\",\"kind\":\"toggle\",\"default\":true,\"default\":false}",
         "error: duplicate field `default`"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":2,\"default\":\"x\",\"options\":[]}",
         "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\",\"default\":\"x\",\"options\":[]}"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\"}", "error: missing field `default`"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\",\"default\":\"x\"}",
         "error: missing field `options`"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\",\"default\":1,\"options\":[]}",
         "error: invalid type: integer `1`, expected a string"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\",\"default\":\"x\",\"options\":\"x\"}",
         "error: invalid type: string \"x\", expected a sequence"},
        {spec, "{\"key\":\"arena\",\"label\":\"Arena\",\"kind\":\"choice\",\"default\":\"x\",\"options\":[\"x\",2]}",
         "error: invalid type: integer `2`, expected a string"},
        {spec, "{" + rounds + ",\"kind\":3,\"default\":3}",
         "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {spec, "{" + rounds + ",\"kind\":-1,\"default\":3}",
         "error: invalid type: integer `-1`, expected variant identifier"},
        {spec, "{" + rounds + ",\"kind\":\"Number\",\"default\":3}", "error: unknown variant `Number`, " + kinds},
        {spec, "{" + rounds + ",\"default\":3}", "error: missing field `kind`"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"kind\":\"toggle\"}",
         "error: duplicate field `kind`"},
        // The record's own keys are judged before its kind.
        {spec, "{\"label\":\"Rounds\",\"kind\":\"Number\"}", "error: missing field `key`"},
        {spec, "{" + rounds + ",\"key\":\"again\",\"kind\":\"Number\"}", "error: duplicate field `key`"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":\"player\",\"description\":\"d\"}",
         "{" + rounds + ",\"description\":\"d\",\"kind\":\"toggle\",\"default\":true,\"scope\":\"player\"}"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":{\"player\":null}}",
         "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":\"player\"}"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":\"team\"}",
         "error: unknown variant `team`, expected `party` or `player`"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":1}",
         "error: invalid type: integer `1`, expected string or map"},
        {spec, "{" + rounds + ",\"kind\":\"toggle\",\"default\":true,\"scope\":null}",
         "error: invalid type: null, expected string or map"},
        {spec, "[\"rounds\",\"Rounds\"]", "error: invalid type: sequence, expected struct SettingSpec"},
    });
}

TEST(SettingRecords, GameSettingsCases) {
    // `specs` and `values` belong to the required fields, while `revision`, `can_undo` and
    // `players` have defaults. A setting value is a boolean, an integer or a string; 1.5 fits none
    // of them and gives the untagged enum error, which names no key.
    const auto settings = runner<GameSettings>();
    // `revision`, `can_undo` and `specs` are written even when they hold their defaults, so they
    // belong to the expected text of inputs that never mention them.
    const std::string head = "{\"game\":\"dice\",\"revision\":0,\"can_undo\":false,\"specs\":[]";
    // Sorts after `id`, since `f` comes after `0`. The row with `players` gives this key first and
    // again last. The output has `id` first, and under this key just `c`: the later object
    // replaces the earlier one and is not merged with it.
    const std::string other = "\"ffffffff-0000-4000-8000-000000000001\"";
    // In array form the reported length is the position of the first required field that is
    // missing, not the number of elements given. `["dice"]` passes over `revision` and `can_undo`,
    // which have defaults, and stops at `specs`, position 3. An empty list stops at `game`,
    // position 0. Five elements suffice because `players` has a default.
    run_cases({
        {settings, "{\"game\":\"dice\",\"specs\":[],\"values\":{}}", head + ",\"values\":{}}"},
        {settings, "{\"game\":\"dice\",\"specs\":[]}", "error: missing field `values`"},
        {settings, "{\"game\":\"dice\",\"specs\":[],\"values\":{\"a\":true,\"a\":false}}",
         head + ",\"values\":{\"a\":false}}"},
        {settings, "{\"game\":\"dice\",\"specs\":[],\"values\":{\"b\":\"x\",\"a\":-12}}",
         head + ",\"values\":{\"a\":-12,\"b\":\"x\"}}"},
        {settings, "{\"game\":\"dice\",\"specs\":[],\"values\":{\"a\":1.5}}",
         "error: data did not match any variant of untagged enum SettingValue"},
        {settings, "{\"game\":\"dice\",\"specs\":[],\"values\":{},\"players\":{}}", head + ",\"values\":{}}"},
        {settings,
         "{\"game\":\"dice\",\"specs\":[],\"values\":{},\"players\":{" + other + ":{\"b\":1}," + id + ":{\"a\":2}," +
             other + ":{\"c\":3}}}",
         head + ",\"values\":{},\"players\":{" + id + ":{\"a\":2}," + other + ":{\"c\":3}}}"},
        {settings, "[\"dice\",2,true,[],{}]",
         "{\"game\":\"dice\",\"revision\":2,\"can_undo\":true,\"specs\":[],\"values\":{}}"},
        {settings, "[\"dice\",2,true,[]]", "error: invalid length 4, expected struct GameSettings with 6 elements"},
        {settings, "[\"dice\"]", "error: invalid length 3, expected struct GameSettings with 6 elements"},
        {settings, "[]", "error: invalid length 0, expected struct GameSettings with 6 elements"},
        {settings, "{\"game\":\"dice\",\"revision\":-1,\"specs\":[],\"values\":{}}",
         "error: invalid value: integer `-1`, expected u64"},
        {settings, "{\"game\":\"dice\",\"revision\":1.5,\"specs\":[],\"values\":{}}",
         "error: invalid type: floating point `1.5`, expected u64"},
        {settings, "{\"game\":\"dice\",\"specs\":[[\"k\",\"K\"]],\"values\":{}}",
         "error: invalid type: sequence, expected struct SettingSpec"},
    });
}

// Player keys in the map are parsed and not taken as free text, so a short name such as `p1` fails
// the whole record.
TEST(SettingRecords, PlayerKeysAreUuids) {
    auto bad = read<GameSettings>(parse_json("{\"game\":\"dice\",\"specs\":[],\"values\":{},\"players\":{\"p1\":{}}}"));
    ASSERT_FALSE(bad);
    // Compares just the prefix, because what follows is the UUID parser's own reason.
    EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
}

TEST(SessionRecords, Cases) {
    // When `diagnostics` is absent the whole object defaults to zeros and is written out, whereas
    // an absent `progress` stays absent. The default covers the object and not its fields: one
    // with `active_ms` alone fails on `paused_ms`. A repeated `id` is refused even when both
    // values are equal. `progress` is a u8 and must be an integer, so 40.5 is a wrong type and 256
    // a wrong value.
    const auto info = runner<SessionInfo>();
    // 18446744073709551615 is 2^64 - 1, the largest u64. It must come through the parsed tree
    // digit for digit, which a detour through a double would not allow.
    const auto diagnostics = runner<SessionDiagnostics>();
    // The machine fields have defaults, but are written even when empty or zero, unlike the
    // defaulted fields of many other records here. The first four fields are required, so
    // `[1,2,3]` ends at position 3.
    const auto sample = runner<PerformanceSample>();
    const auto issue = runner<GameIssue>();
    // Already holds a `phase`, so the row that appends another one tests the repeated field.
    const std::string base = "{\"id\":" + id + ",\"game\":\"dice\",\"phase\":\"preparing\"";
    // Stands directly after `phase` in the written form, ahead of `progress`, even where the input
    // gave `progress` and no diagnostics.
    const std::string zero = ",\"diagnostics\":{\"active_ms\":0,\"paused_ms\":0,\"rounds_reported\":0}";
    run_cases({
        {info, base + "}", base + zero + "}"},
        {info, base + ",\"progress\":null,\"progress_label\":null}", base + zero + "}"},
        {info, base + ",\"progress\":100,\"progress_label\":\"Loading \\\"maps\\\"\"}",
         base + zero + ",\"progress\":100,\"progress_label\":\"Loading \\\"maps\\\"\"}"},
        {info, base + ",\"progress\":256}", "error: invalid value: integer `256`, expected u8"},
        {info, base + ",\"progress\":-1}", "error: invalid value: integer `-1`, expected u8"},
        {info, base + ",\"progress\":40.5}", "error: invalid type: floating point `40.5`, expected u8"},
        {info, base + ",\"phase\":\"running\"}", "error: duplicate field `phase`"},
        {info, "{\"id\":" + id + ",\"id\":" + id + ",\"game\":\"dice\",\"phase\":\"ready\"}",
         "error: duplicate field `id`"},
        {info, "{\"id\":" + id + ",\"game\":\"dice\"}", "error: missing field `phase`"},
        {info, "[" + id + ",\"dice\"]", "error: invalid length 2, expected struct SessionInfo with 6 elements"},
        {info, "[" + id + ",\"dice\",\"preparing\"]", base + zero + "}"},
        {info, base + ",\"diagnostics\":[5,6,7]}",
         base + ",\"diagnostics\":{\"active_ms\":5,\"paused_ms\":6,\"rounds_reported\":7}}"},
        {info, base + ",\"diagnostics\":{\"active_ms\":5}}", "error: missing field `paused_ms`"},
        {diagnostics, "{\"active_ms\":18446744073709551615,\"paused_ms\":18446744073709551615,\"rounds_reported\":18446744073709551615}",
         "{\"active_ms\":18446744073709551615,\"paused_ms\":18446744073709551615,\"rounds_reported\":18446744073709551615}"},
        {sample, "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3,\"fps\":60}",
         "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3,\"cpu\":\"\",\"gpu\":\"\",\"os\":\"\","
         "\"memory_mib\":0,\"width\":0,\"height\":0}"},
        {sample, "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3,\"width\":4294967296}",
         "error: invalid value: integer `4294967296`, expected u32"},
        {sample, "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3,\"cpu\":null}",
         "error: invalid type: null, expected a string"},
        {sample, "[1,2,3]", "error: invalid length 3, expected struct PerformanceSample with 10 elements"},
        {issue, "{\"game\":\"dice\",\"kind\":\"crashed\"}",
         "error: unknown variant `crashed`, expected one of `closed`, `disconnected`, `exited_unexpectedly`, "
         "`failed_to_start`, `startup_timeout`"},
        {issue, "{\"game\":\"dice\",\"kind\":1}", "error: invalid type: integer `1`, expected string or map"},
        {issue, "[\"dice\",\"closed\"]", "{\"game\":\"dice\",\"kind\":\"closed\"}"},
    });
}

TEST(InstallRecords, Cases) {
    // `percent` is bound by its u8 type and not by 100: 101 is kept, 256 and -1 are refused. Null
    // leaves it out, as if the key had not been given.
    const auto status = runner<InstallStatus>();
    // An empty `artist` is the default and is left out on writing, though null is refused. That
    // default also shapes the array errors: `["Song"]` and `["Song",""]` both report length 2,
    // because `artist` at position 1 can be filled in and `playing` at position 2 cannot. With
    // three elements `source` is missing and the length is 3.
    const auto now = runner<NowPlaying>();
    // Open at the end like the other fragments; on its own with a brace it is already a complete
    // record, since `percent` may be absent.
    const std::string base = "{\"game\":\"dice\",\"title\":\"Dice\",\"state\":\"downloading\"";
    run_cases({
        {status, base + "}", base + "}"},
        {status, base + ",\"percent\":101}", base + ",\"percent\":101}"},
        {status, base + ",\"percent\":null}", base + "}"},
        {status, base + ",\"percent\":256}", "error: invalid value: integer `256`, expected u8"},
        {status, base + ",\"percent\":-1}", "error: invalid value: integer `-1`, expected u8"},
        {status, base + ",\"percent\":12.5}", "error: invalid type: floating point `12.5`, expected u8"},
        {status, "{\"game\":\"dice\",\"title\":\"Dice\",\"state\":\"paused\"}",
         "error: unknown variant `paused`, expected one of `queued`, `downloading`, `verifying`, `extracting`, "
         "`installed`, `failed`"},
        {status, "[\"dice\",\"Dice\"]", "error: invalid length 2, expected struct InstallStatus with 5 elements"},
        {now, "{\"title\":\"Song\",\"artist\":\"\",\"playing\":true,\"source\":\"p\"}",
         "{\"title\":\"Song\",\"playing\":true,\"source\":\"p\"}"},
        {now, "{\"title\":\"Song\",\"artist\":null,\"playing\":true,\"source\":\"p\"}",
         "error: invalid type: null, expected a string"},
        {now, "{\"title\":\"Song\",\"playing\":1,\"source\":\"p\"}", "error: invalid type: integer `1`, expected a boolean"},
        {now, "{\"title\":\"Song\",\"playing\":\"true\",\"source\":\"p\"}",
         "error: invalid type: string \"true\", expected a boolean"},
        {now, "{\"title\":\"Song\",\"playing\":true}", "error: missing field `source`"},
        {now, "[\"Song\"]", "error: invalid length 2, expected struct NowPlaying with 4 elements"},
        {now, "[\"Song\",\"\"]", "error: invalid length 2, expected struct NowPlaying with 4 elements"},
        {now, "[\"Song\",\"\",true]", "error: invalid length 3, expected struct NowPlaying with 4 elements"},
        {now, "[\"Song\",\"Band\",true,\"p\"]", "{\"title\":\"Song\",\"artist\":\"Band\",\"playing\":true,\"source\":\"p\"}"},
    });
}
