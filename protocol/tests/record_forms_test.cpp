// Every record against the reading and writing rules, driven by one table:
// a fully populated object written in declaration order, the keys the record
// requires, the keys that accept null as absent, and how a minimal object is
// written back. Missing, repeated, null, reordered and unknown keys, the array
// form and the present/absent combinations are generated from each row.

#include "record_test_support.hpp"

#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <algorithm>
#include <cctype>
#include <set>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

const std::string id = "\"0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"";
const std::string other = "\"ffffffff-0000-4000-8000-000000000001\"";

const std::string sample =
    "{\"frames\":100,\"elapsed_us\":2000000,\"slow_frames\":1,\"max_frame_us\":40000,\"cpu\":\"Cpu\","
    "\"gpu\":\"Gpu\",\"os\":\"Os\",\"memory_mib\":16384,\"width\":1920,\"height\":1080}";

struct Row {
    std::string name;
    Runner run;
    std::string full;                   // every field present, in declaration order
    std::set<std::string> required;
    std::set<std::string> nullable;     // null reads as absent
    std::string minimal_written;        // the required keys alone, written back
    bool array_form = true;
};

std::vector<Row> rows() {
    return {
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
}

const json::Object& entries_of(const json::Value& v) { return v.as_object(); }

json::Value without(const json::Object& entries, std::set<std::string> keys) {
    json::Object out;
    for (const auto& e : entries)
        if (!keys.contains(e.first)) out.push_back(e);
    return out;
}

bool is_error(const std::string& outcome) { return outcome.starts_with("error: ") || outcome.starts_with("written"); }

}  // namespace

TEST(RecordForms, FullAndMinimalObjectsWriteBackInDeclarationOrder) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        EXPECT_EQ(row.run(full), row.full);
        std::set<std::string> optional_keys;
        for (const auto& e : entries_of(full))
            if (!row.required.contains(e.first)) optional_keys.insert(e.first);
        EXPECT_EQ(row.run(without(entries_of(full), optional_keys)), row.minimal_written);

        json::Object reversed(entries_of(full).rbegin(), entries_of(full).rend());
        EXPECT_EQ(row.run(reversed), row.full);
    }
}

TEST(RecordForms, MissingRepeatedAndNullKeys) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        const auto& entries = entries_of(full);
        for (const auto& [key, node] : entries) {
            SCOPED_TRACE(key);
            const std::string absent = row.run(without(entries, {key}));
            if (row.required.contains(key)) {
                EXPECT_EQ(absent, "error: missing field `" + key + "`");
            } else {
                EXPECT_FALSE(is_error(absent)) << absent;
            }

            json::Object twice = entries;
            twice.emplace_back(key, node);
            EXPECT_EQ(row.run(twice), "error: duplicate field `" + key + "`");

            json::Object nulled = entries;
            for (auto& e : nulled)
                if (e.first == key) e.second = json::Value{};
            const std::string with_null = row.run(nulled);
            if (row.nullable.contains(key)) {
                EXPECT_EQ(with_null, absent);
            } else {
                EXPECT_TRUE(with_null.starts_with("error: invalid type: null, expected ")) << with_null;
            }

            // Keys match with case: a key in another case is an unknown key.
            json::Object recased = entries;
            for (auto& e : recased)
                if (e.first == key) e.first[0] = static_cast<char>(std::toupper(e.first[0]));
            EXPECT_EQ(row.run(recased), absent);
        }
    }
}

TEST(RecordForms, UnknownKeysAreSkippedWhateverTheyHold) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        auto full = parse_json(row.full);
        json::Object entries = entries_of(full);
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
        std::vector<std::string> keys;
        for (const auto& [key, node] : entries_of(full)) {
            keys.push_back(key);
            values.push_back(node);
        }
        const std::size_t count = values.size();
        if (!row.array_form) {
            EXPECT_EQ(row.run(values), "error: invalid type: sequence, expected struct " + row.name);
            continue;
        }
        EXPECT_EQ(row.run(values), row.full);
        for (std::size_t length = 0; length < count; ++length) {
            SCOPED_TRACE(length);
            json::Array prefix(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(length));
            std::size_t first_required = count;
            for (std::size_t pos = length; pos < count && first_required == count; ++pos)
                if (row.required.contains(keys[pos])) first_required = pos;
            const std::string result = row.run(prefix);
            if (first_required == count) {
                EXPECT_FALSE(is_error(result)) << result;
            } else {
                EXPECT_EQ(result, "error: invalid length " + std::to_string(first_required) + ", expected struct " +
                                      row.name + " with " + std::to_string(count) + " elements");
            }
        }
        json::Array longer = values;
        longer.emplace_back(json::Value{});
        EXPECT_EQ(row.run(longer), "error: invalid length " + std::to_string(count + 1) + ", expected " +
                                       std::to_string(count) + " elements in sequence");
    }
}

TEST(RecordForms, OtherNodesNameTheRecord) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(parse_json("5")), "error: invalid type: integer `5`, expected struct " + row.name);
        EXPECT_EQ(row.run(parse_json("null")), "error: invalid type: null, expected struct " + row.name);
        EXPECT_EQ(row.run(parse_json("\"x\"")), "error: invalid type: string \"x\", expected struct " + row.name);
    }
}

// Every combination of present and absent non-required keys reads, and what
// is written reads back as the same record (checked inside the runner).
TEST(RecordForms, EveryPresentAbsentCombinationRoundTrips) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        const auto& entries = entries_of(full);
        std::vector<std::string> optional_keys;
        for (const auto& e : entries)
            if (!row.required.contains(e.first)) optional_keys.push_back(e.first);
        // All combinations for up to 8 such keys; beyond that each key alone
        // present, each alone absent, and a spread of mixed combinations.
        const std::size_t n = optional_keys.size();
        const std::size_t all = (std::size_t{1} << n) - 1;
        std::vector<std::size_t> masks;
        if (n <= 8) {
            for (std::size_t mask = 0; mask <= all; ++mask) masks.push_back(mask);
        } else {
            for (std::size_t bit = 0; bit < n; ++bit) {
                masks.push_back(std::size_t{1} << bit);
                masks.push_back(all & ~(std::size_t{1} << bit));
            }
            for (std::size_t mask = 0; mask <= all; mask += 37) masks.push_back(mask);
            masks.push_back(all);
        }
        for (const std::size_t mask : masks) {
            std::set<std::string> drop;
            for (std::size_t bit = 0; bit < n; ++bit)
                if (mask & (std::size_t{1} << bit)) drop.insert(optional_keys[bit]);
            const std::string result = row.run(without(entries, drop));
            if (is_error(result)) {
                ADD_FAILURE() << "mask " << mask << ": " << result;
                break;
            }
        }
    }
}
