// Every record against the reading and writing rules, driven by one table:
// a fully populated object written in declaration order, the keys the record
// requires, the keys that accept null as absent, and how a minimal object is
// written back. Missing, repeated, null, reordered and unknown keys, the array
// form and the present/absent combinations are generated from each row.

#include "party_samples.hpp"
#include "record_test_support.hpp"

#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/party.hpp"
#include "velvary/protocol/records/playlist.hpp"

#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <algorithm>
#include <cctype>
#include <random>
#include <set>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

// Shared by the rows for SessionInfo, SessionDiagnostics and PerformanceSample, with its keys in
// declaration order because the written text is compared byte for byte.
const std::string sample =
    "{\"frames\":100,\"elapsed_us\":2000000,\"slow_frames\":1,\"max_frame_us\":40000,\"cpu\":\"Cpu\","
    "\"gpu\":\"Gpu\",\"os\":\"Os\",\"memory_mib\":16384,\"width\":1920,\"height\":1080}";

// One record with what the tests need to know about it. The tests take their keys and values from
// full, so full must name every field: a gap would shift the positions of the array form. A key in
// neither nullable nor any_value has to refuse null.
struct Row {
    std::string name;
    // Reads a value as the row's record and gives the written text, or "error: " and the message.
    Runner run;
    std::string full;                   // every field present, in declaration order
    std::set<std::string> required;
    std::set<std::string> nullable;     // null reads as absent
    std::string minimal_written;        // the required keys alone, written back
    // False for SettingSpec alone, which refuses arrays outright.
    bool array_form = true;
    std::set<std::string> any_value = {};  // null is a value like any other
    // No sample value is empty or false, so every kept key is written.
    bool kept_keys_written = false;
};

// A row of the party records: every one has an array form and writes what it keeps.
Row party_row(std::string name, Runner run, std::string full, std::set<std::string> required,
              std::set<std::string> nullable, std::set<std::string> any_value, std::string minimal_written) {
    // The parameters end with any_value and minimal_written, while Row has minimal_written before
    // array_form and any_value. The list is positional, so it has to follow the order of Row; the
    // last true turns on the check that kept keys are written.
    return {std::move(name), std::move(run), std::move(full), std::move(required), std::move(nullable),
            std::move(minimal_written), true, std::move(any_value), true};
}

// Builds the whole table anew on each call, so a test may walk it without affecting the others.
// minimal_written can hold more keys than required: GameSettings needs three, yet also writes
// revision 0 and can_undo false.
std::vector<Row> rows() {
    // A row with six values leaves array_form true, any_value empty and kept_keys_written false.
    // In the Player row couch is nullable, so null there equals absence, while library is neither
    // required nor nullable, so it may be missing but not null.
    std::vector<Row> all = {
        {"Player", runner<Player>(),
         "{\"id\":" + id +
             ",\"name\":\"Ann\",\"color\":\"#ff0000\",\"skin_color\":\"#e0b090\",\"avatar\":\"{\\\"v\\\":1}\","
             "\"library\":[\"x\",\"y\"],\"profile_key\":\"0123456789abcdef0123456789abcdef\",\"couch\":0}",
         {"id", "name"}, {"color", "skin_color", "avatar", "profile_key", "couch"},
         "{\"id\":" + id + ",\"name\":\"Ann\"}"},
        {"PlayerPresence", runner<PlayerPresence>(), "{\"player_id\":" + id + ",\"state\":\"warning\"}",
         {"player_id", "state"}, {}, "{\"player_id\":" + id + ",\"state\":\"warning\"}"},
        {"Seat", runner<Seat>(),
         "{\"index\":2,\"occupant\":{\"kind\":\"local\",\"player_id\":" + id + "},\"controller\":\"ordinal:1\"}",
         {"index", "occupant"}, {"controller"},
         "{\"index\":2,\"occupant\":{\"kind\":\"local\",\"player_id\":" + id + "}}"},
        {"ControllerState", runner<ControllerState>(),
         "{\"controller\":\"ordinal:0\",\"axes\":[-32767,32767,0,-1,0,32767],\"buttons\":4294967295}",
         {"controller", "axes", "buttons"}, {},
         "{\"controller\":\"ordinal:0\",\"axes\":[-32767,32767,0,-1,0,32767],\"buttons\":4294967295}"},
        {"LaunchSpec", runner<LaunchSpec>(),
         "{\"command\":\"game.exe\",\"args\":[\"--fast\",\"x\"],\"cwd\":\"C:/games\",\"env\":{\"A\":\"1\","
         "\"VELVARY_LOBBY_API\":\"1\"}}",
         {"command"}, {"cwd"}, "{\"command\":\"game.exe\"}"},
        {"GameMeta", runner<GameMeta>(),
         "{\"id\":\"dice\",\"title\":\"Dice\",\"tagline\":\"Roll\",\"cover\":\"data:image/png;base64,AA==\","
         "\"icon\":\"i.png\",\"screenshot\":\"s.png\",\"color\":\"#010203\",\"emoji\":\"\xf0\x9f\x8e\xb2\","
         "\"players\":\"2\xe2\x80\x93" "4 (3)\",\"min_players\":0,\"max_players\":4,\"best_players\":3,"
         "\"play_with\":\"phone\",\"min_phones\":1,\"launch\":{\"command\":\"dice.exe\"}}",
         {"id", "title"},
         {"tagline", "cover", "icon", "screenshot", "color", "emoji", "players", "min_players", "max_players",
          "best_players", "min_phones", "launch"},
         "{\"id\":\"dice\",\"title\":\"Dice\"}"},
        {"LobbyChoice", runner<LobbyChoice>(), "{\"id\":\"lobby\",\"title\":\"Lobby\",\"current\":true}",
         {"id", "title"}, {}, "{\"id\":\"lobby\",\"title\":\"Lobby\"}"},
        {"SettingSpec", runner<SettingSpec>(),
         "{\"key\":\"rounds\",\"label\":\"Rounds\",\"description\":\"How many\",\"kind\":\"number\","
         "\"default\":3,\"min\":1,\"max\":9,\"scope\":\"player\"}",
         {"key", "label", "kind", "default", "min", "max"}, {"description"},
         "{\"key\":\"rounds\",\"label\":\"Rounds\",\"kind\":\"number\",\"default\":3,\"min\":1,\"max\":9}", false},
        {"GameSettings", runner<GameSettings>(),
         "{\"game\":\"dice\",\"revision\":2,\"can_undo\":true,\"specs\":[{\"key\":\"fast\",\"label\":\"Fast\","
         "\"kind\":\"toggle\",\"default\":true}],\"values\":{\"fast\":false},\"players\":{" +
             id + ":{\"hat\":\"red\"}}}",
         {"game", "specs", "values"}, {},
         "{\"game\":\"dice\",\"revision\":0,\"can_undo\":false,\"specs\":[{\"key\":\"fast\",\"label\":\"Fast\","
         "\"kind\":\"toggle\",\"default\":true}],\"values\":{\"fast\":false}}"},
        {"SessionInfo", runner<SessionInfo>(),
         "{\"id\":" + id +
             ",\"game\":\"dice\",\"phase\":\"running\",\"diagnostics\":{\"active_ms\":1,\"paused_ms\":2,"
             "\"rounds_reported\":3,\"performance\":" +
             sample + "},\"progress\":0,\"progress_label\":\"\"}",
         {"id", "game", "phase"}, {"progress", "progress_label"},
         "{\"id\":" + id +
             ",\"game\":\"dice\",\"phase\":\"running\",\"diagnostics\":{\"active_ms\":0,\"paused_ms\":0,"
             "\"rounds_reported\":0}}"},
        {"SessionDiagnostics", runner<SessionDiagnostics>(),
         "{\"active_ms\":18446744073709551615,\"paused_ms\":0,\"rounds_reported\":1,\"performance\":" + sample +
             "}",
         {"active_ms", "paused_ms", "rounds_reported"}, {"performance"},
         "{\"active_ms\":18446744073709551615,\"paused_ms\":0,\"rounds_reported\":1}"},
        {"PerformanceSample", runner<PerformanceSample>(), sample,
         {"frames", "elapsed_us", "slow_frames", "max_frame_us"}, {},
         "{\"frames\":100,\"elapsed_us\":2000000,\"slow_frames\":1,\"max_frame_us\":40000,\"cpu\":\"\","
         "\"gpu\":\"\",\"os\":\"\",\"memory_mib\":0,\"width\":0,\"height\":0}"},
        {"GameIssue", runner<GameIssue>(), "{\"game\":\"dice\",\"kind\":\"startup_timeout\"}", {"game", "kind"},
         {}, "{\"game\":\"dice\",\"kind\":\"startup_timeout\"}"},
        {"InstallStatus", runner<InstallStatus>(),
         "{\"game\":\"dice\",\"title\":\"Dice\",\"state\":\"failed\",\"percent\":0,\"label\":\"\"}",
         {"game", "title", "state"}, {"percent", "label"},
         "{\"game\":\"dice\",\"title\":\"Dice\",\"state\":\"failed\"}"},
        {"NowPlaying", runner<NowPlaying>(),
         "{\"title\":\"Song\",\"artist\":\"Band\",\"playing\":false,\"source\":\"player.exe\"}",
         {"title", "playing", "source"}, {},
         "{\"title\":\"Song\",\"playing\":false,\"source\":\"player.exe\"}"},
    };
    // These go through party_row, so each optional key needs a sample value that gets written; a
    // confirm of false in GameAction, for one, would be left out and fail the kept-key check.
    // Playtest is the one row with an any_value key: its entry is required, yet null counts as
    // given.
    std::vector<Row> party = {
        party_row("PlaylistEntry", runner<PlaylistEntry>(), "{\"game\":\"dice\",\"title\":\"Dice\"}", {"game", "title"}, {},
         {}, "{\"game\":\"dice\",\"title\":\"Dice\"}"),
        party_row("PlaylistSnapshot", runner<PlaylistSnapshot>(),
         "{\"entries\":[{\"game\":\"dice\",\"title\":\"Dice\"}],\"current\":0,\"queued\":0}", {"entries"},
         {"current"}, {}, "{\"entries\":[{\"game\":\"dice\",\"title\":\"Dice\"}],\"queued\":0}"),
        party_row("VoteSnapshot", runner<VoteSnapshot>(),
         "{\"open\":true,\"positions\":[[" + id + ",\"quit\"]],\"decided\":\"replay\"}", {"positions"}, {"decided"},
         {}, "{\"open\":false,\"positions\":[[" + id + ",\"quit\"]]}"),
        party_row("ActivityEntry", runner<ActivityEntry>(),
         "{\"id\":18446744073709551615,\"at\":0,\"kind\":\"setting\",\"text\":\"Ann: \\\"x\\\"\",\"game\":\"dice\"}",
         {"id", "at", "kind", "text"}, {"game"}, {},
         "{\"id\":18446744073709551615,\"at\":0,\"kind\":\"setting\",\"text\":\"Ann: \\\"x\\\"\"}"),
        party_row("GameAction", runner<GameAction>(),
         "{\"key\":\"new_round\",\"label\":\"New round\",\"description\":\"\",\"confirm\":true}", {"key", "label"},
         {"description"}, {}, "{\"key\":\"new_round\",\"label\":\"New round\"}"),
        party_row("GameActions", runner<GameActions>(), "{\"game\":\"dice\",\"actions\":[{\"key\":\"k\",\"label\":\"L\"}]}",
         {"game", "actions"}, {}, {}, "{\"game\":\"dice\",\"actions\":[{\"key\":\"k\",\"label\":\"L\"}]}"),
        party_row("GameCommands", runner<GameCommands>(),
         "{\"game\":\"dice\",\"description\":\"Numbers\",\"examples\":[\"roll 3\",\"\"],\"mcp\":\"C:\\\\m.json\"}",
         {"game", "description"}, {"mcp"}, {}, "{\"game\":\"dice\",\"description\":\"Numbers\"}"),
        party_row("Playtest", runner<Playtest>(),
         "{\"entry\":{\"id\":\"dice\",\"title\":\"Dice\"},\"versions\":{\"linux\":\"1.0\",\"windows\":\"1.1\"}}",
         {"entry"}, {}, {"entry"}, "{\"entry\":{\"id\":\"dice\",\"title\":\"Dice\"},\"versions\":{}}"),
        party_row("CompanionApp", runner<CompanionApp>(), sample_app, {"name"}, {"android", "download"}, {}, "{\"name\":\"Dice\"}"),
        party_row("CompanionScreen", runner<CompanionScreen>(),
         "{\"game\":\"dice\",\"entry\":\"phone/index.html\",\"root\":\"C:\\\\games\\\\dice\",\"app\":" + sample_app + "}",
         {"game"}, {"entry", "root", "app"}, {}, "{\"game\":\"dice\"}"),
        party_row("PartySnapshot", runner<PartySnapshot>(), full_party_text, {"players", "seats", "playlist", "history", "vote"},
         {"onboarding_error", "active_session", "warm_session", "next_game_index", "warming", "now_playing",
          "update_ready"},
         {},
         "{\"players\":[{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":0}],\"seats\":[{\"index\":0,\"occupant\":"
         "{\"kind\":\"local\",\"player_id\":" + id + "},\"controller\":\"ordinal:0\"}],\"playlist\":{\"entries\":"
         "[{\"game\":\"dice\",\"title\":\"Dice\"},{\"game\":\"quiz\",\"title\":\"Quiz\"}],\"current\":0,\"queued\":1},"
         "\"history\":[\"quiz\",\"dice\"],\"vote\":{\"open\":false,\"positions\":[[" + id + ",\"next_game\"]],"
         "\"decided\":\"next_game\"},\"overlay_open\":false,\"library\":[],\"connected_games\":[]}"),
    };
    all.insert(all.end(), std::make_move_iterator(party.begin()), std::make_move_iterator(party.end()));
    return all;
}

// Copies the entries whose key is not listed and keeps their order, so dropping keys never also
// reorders them. The object is a sequence of pairs and not a map, which is what lets the tests
// build repeated keys and choose positions.
json::Value without(const json::Object& entries, const std::set<std::string>& keys) {
    json::Object out;
    for (const auto& e : entries)
        if (!keys.contains(e.first)) out.push_back(e);
    return out;
}

// A record is written as an object even when it was read from an array, so an outcome that does
// not begin with a brace is an error.
bool is_error(const std::string& outcome) { return !outcome.starts_with("{"); }

// Keys in the order of the text, so for full the index of a key is also its position in the array
// form. The value must be an object.
std::vector<std::string> keys_of(const json::Value& v) {
    std::vector<std::string> keys;
    for (const auto& e : v.as_object()) keys.push_back(e.first);
    return keys;
}

}  // namespace

TEST(RecordForms, FullMinimalAndReorderedObjects) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        EXPECT_EQ(row.run(full), row.full);
        std::set<std::string> optional_keys;
        for (const auto& key : keys_of(full))
            if (!row.required.contains(key)) optional_keys.insert(key);
        EXPECT_EQ(row.run(without(full.as_object(), optional_keys)), row.minimal_written);
        // Turns only the outermost keys around. For SettingSpec this puts default, min and max
        // ahead of the kind they go with, so the reader cannot count on kind coming first. The
        // output still has to come in declaration order.
        json::Object reversed(full.as_object().rbegin(), full.as_object().rend());
        EXPECT_EQ(row.run(reversed), row.full);
    }
}

TEST(RecordForms, MissingRepeatedNullAndRecasedKeys) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        const auto& entries = full.as_object();
        for (const auto& [key, node] : entries) {
            SCOPED_TRACE(key);
            // Kept for later: a null in a nullable key and a key in another case both have to give
            // this same outcome.
            const std::string absent = row.run(without(entries, {key}));
            if (row.required.contains(key)) {
                EXPECT_EQ(absent, "error: missing field `" + key + "`");
            } else {
                EXPECT_FALSE(is_error(absent)) << absent;
            }

            // The second entry repeats the first one's value, so even a harmless repeat has to be
            // refused, for optional keys just as for required ones.
            json::Object twice = entries;
            twice.emplace_back(key, node);
            EXPECT_EQ(row.run(twice), "error: duplicate field `" + key + "`");

            // The null replaces the value in place, so the key still occurs once and the duplicate
            // rule stays out of it.
            json::Object nulled = entries;
            for (auto& e : nulled)
                if (e.first == key) e.second = json::Value{};
            const std::string with_null = row.run(nulled);
            if (row.nullable.contains(key)) {
                EXPECT_EQ(with_null, absent);
            } else if (row.any_value.contains(key)) {
                // Tells null as a value from null as absence: entry in Playtest is required, so
                // treating its null as absent would give a missing field error.
                EXPECT_FALSE(is_error(with_null)) << with_null;
            } else {
                // The end of the message names the expected type, which differs by field, so just
                // the beginning is compared.
                EXPECT_TRUE(with_null.starts_with("error: invalid type: null, expected ")) << with_null;
            }

            // Keys match with case: a key in another case is an unknown key.
            json::Object recased = entries;
            // Raises the first letter, as in Id for id. Player then lacks id and fails with a
            // missing field error; with Color for color the key is skipped and the field keeps its
            // default.
            for (auto& e : recased)
                if (e.first == key) e.first[0] = static_cast<char>(std::toupper(e.first[0]));
            EXPECT_EQ(row.run(recased), absent);
        }
    }
}

TEST(RecordForms, UnknownKeysAreSkippedWhateverTheyHold) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        json::Object entries = parse_json(row.full).as_object();
        // Unknown keys go in at the front, at the end, under an empty name and twice under future.
        // The duplicate rule covers known fields only, so the repeat has to pass.
        entries.insert(entries.begin(), {"future", parse_json("[{\"a\":[[[{}]]]},null,-1.5]")});
        entries.emplace_back("", parse_json("{\"deep\":{\"er\":[1,2,3]}}"));
        entries.emplace_back("future", parse_json("\"again\""));
        EXPECT_EQ(row.run(entries), row.full);
    }
}

TEST(RecordForms, ArrayFormTakesFieldsByPosition) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        json::Array values;
        for (const auto& e : full.as_object()) values.push_back(e.second);
        const auto keys = keys_of(full);
        const std::size_t count = values.size();
        // A record without an array form gives the same kind of type error as a number or string
        // would, and has no positions to test.
        if (!row.array_form) {
            EXPECT_EQ(row.run(values), "error: invalid type: sequence, expected struct " + row.name);
            continue;
        }
        EXPECT_EQ(row.run(values), row.full);
        for (std::size_t length = 0; length < count; ++length) {
            SCOPED_TRACE(length);
            json::Array prefix(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(length));
            // Finds the first required field that the prefix does not reach; count means there is
            // none. In VoteSnapshot, with open, positions and decided, length 0 passes over open
            // and finds positions at 1, so the message says invalid length 1, while length 2
            // reads.
            std::size_t first_required = count;
            for (std::size_t pos = length; pos < count && first_required == count; ++pos)
                if (row.required.contains(keys[pos])) first_required = pos;
            const std::string result = row.run(prefix);
            if (first_required == count) {
                EXPECT_FALSE(is_error(result)) << result;
            } else {
                // The number in the message is the position of the missing field, which can be
                // greater than the length given.
                EXPECT_EQ(result, "error: invalid length " + std::to_string(first_required) + ", expected struct " +
                                      row.name + " with " + std::to_string(count) + " elements");
            }
        }
        // Null in an optional position is absent, as in the object form.
        for (std::size_t pos = 0; pos < count; ++pos) {
            if (!row.nullable.contains(keys[pos])) continue;
            json::Array nulled = values;
            nulled[pos] = json::Value{};
            // In an array a null holds the place of a left-out field, so the fields after it keep
            // their positions.
            EXPECT_EQ(row.run(nulled), row.run(without(full.as_object(), {keys[pos]}))) << keys[pos];
        }
        json::Array longer = values;
        // One element past the last field is refused even when it is null.
        longer.emplace_back(json::Value{});
        // The wording uses the plural, which fits because each record in the table has at least
        // two fields; a record with one field reports "1 element".
        EXPECT_EQ(row.run(longer), "error: invalid length " + std::to_string(count + 1) + ", expected " +
                                       std::to_string(count) + " elements in sequence");
    }
}

TEST(RecordForms, OtherNodesNameTheRecord) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        for (const auto& [node, shown] : std::vector<std::pair<std::string, std::string>>{
                 {"5", "integer `5`"}, {"-2.5", "floating point `-2.5`"}, {"null", "null"},
                 {"true", "boolean `true`"}, {"\"x\"", "string \"x\""}}) {
            // Ties the name in the row to the one the record reports, so a wrong name in the table
            // fails here.
            EXPECT_EQ(row.run(parse_json(node)), "error: invalid type: " + shown + ", expected struct " + row.name);
        }
    }
}

// Every combination of present and absent non-required keys reads, and the
// written text reads back as the same record (checked by the runner). Rows
// with many such keys get each key alone, each key left out, and a fixed
// pseudo-random sample.
TEST(RecordForms, PresentAbsentCombinationsRoundTrip) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        // A vector, so that each key has a fixed bit: bit 0 is the first non-required key in
        // declaration order.
        std::vector<std::string> optional_keys;
        for (const auto& key : keys_of(full))
            if (!row.required.contains(key)) optional_keys.push_back(key);
        const std::size_t n = optional_keys.size();
        const auto minimal_keys = keys_of(parse_json(row.minimal_written));
        // Keys written back even when the input lacks them, such as open in VoteSnapshot, along
        // with the required ones.
        const std::set<std::string> always(minimal_keys.begin(), minimal_keys.end());
        std::vector<std::uint64_t> masks;
        // Up to 12 such keys give at most 4096 combinations, which are all tried. GameMeta with 13
        // and PartySnapshot with 20 take the other branch, since 20 keys would mean 1048576 reads.
        if (n <= 12) {
            for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << n); ++mask) masks.push_back(mask);
        } else {
            // Has the lowest n bits set, one for each key; the shift needs n below 64.
            const std::uint64_t all = (std::uint64_t{1} << n) - 1;
            for (std::size_t bit = 0; bit < n; ++bit) {
                // A set bit means dropped, so this mask leaves out a single key and the next one
                // keeps a single key.
                masks.push_back(std::uint64_t{1} << bit);
                masks.push_back(all & ~(std::uint64_t{1} << bit));
            }
            // The seed is fixed and the standard fixes the sequence of this engine, so a failing
            // mask comes up again on the next run.
            std::mt19937_64 rng(20261219);
            for (int i = 0; i < 400; ++i) masks.push_back(rng() & all);
        }
        for (const auto mask : masks) {
            std::set<std::string> drop;
            std::set<std::string> kept;
            // With three keys and mask 5, the first and third are dropped and the second is kept.
            for (std::size_t bit = 0; bit < n; ++bit)
                (mask & (std::uint64_t{1} << bit) ? drop : kept).insert(optional_keys[bit]);
            const std::string result = row.run(without(full.as_object(), drop));
            if (is_error(result)) {
                ADD_FAILURE() << "mask " << mask << ": " << result;
                // Leaves this row after its first error, as one faulty field would otherwise fail
                // a long run of masks.
                break;
            }
            if (!row.kept_keys_written) continue;
            // What is kept is written, and what was dropped is not, unless
            // the field is always written.
            const auto written = keys_of(parse_json(result));
            const std::set<std::string> written_set(written.begin(), written.end());
            for (const auto& key : kept) EXPECT_TRUE(written_set.contains(key)) << key << " in " << result;
            // A dropped key may still show up when its default is always written: PlaylistSnapshot
            // without queued still gives queued 0.
            for (const auto& key : drop)
                if (written_set.contains(key)) {
                    EXPECT_TRUE(always.contains(key)) << key << " in " << result;
                }
        }
    }
}
