// The playlist, vote, room-log, action, command, playtest, phone-screen and
// party records against the reading and writing rules, generated from one
// table per record: a full object written in declaration order, the keys it
// requires, the keys for which null means absent, and its minimal written form.

#include "party_samples.hpp"
#include "record_test_support.hpp"

#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/party.hpp"
#include "velvary/protocol/records/playlist.hpp"

#include <cctype>
#include <random>
#include <set>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

// One row feeds all the tests below, so a new record needs just a row. A key that is in neither
// nullable nor any_value must refuse null with a type error.
struct Row {
    // Must match the struct name shown in errors, since the tests build texts such as "expected
    // struct VoteSnapshot" from it.
    std::string name;
    Runner run;
    std::string full;  // every field present, in declaration order, as written
    // A key of the full text that is not listed here counts as optional, and leaving it out must
    // still read.
    std::set<std::string> required;
    std::set<std::string> nullable;    // null reads as absent
    std::set<std::string> any_value;   // null is a value like any other
    // May hold more than the required keys, because some defaults are written anyway: a playlist
    // given just its entries comes back with queued 0.
    std::string minimal_written;       // the required keys alone, written back
};

}  // namespace

namespace {

// The order of keys in each full text also sets the positions for the array-form test, so a new
// field has to go in at its declared place. Sample values should not be ones the writer leaves
// out, or the combination test will miss a kept key. The id is spliced in bare and so must carry
// its own quotes.
std::vector<Row> rows() {
    return {
        {"PlaylistEntry", runner<PlaylistEntry>(), "{\"game\":\"dice\",\"title\":\"Dice\"}", {"game", "title"}, {},
         {}, "{\"game\":\"dice\",\"title\":\"Dice\"}"},
        {"PlaylistSnapshot", runner<PlaylistSnapshot>(),
         "{\"entries\":[{\"game\":\"dice\",\"title\":\"Dice\"}],\"current\":0,\"queued\":0}", {"entries"},
         {"current"}, {}, "{\"entries\":[{\"game\":\"dice\",\"title\":\"Dice\"}],\"queued\":0}"},
        {"VoteSnapshot", runner<VoteSnapshot>(),
         "{\"open\":true,\"positions\":[[" + id + ",\"quit\"]],\"decided\":\"replay\"}", {"positions"}, {"decided"},
         {}, "{\"open\":false,\"positions\":[[" + id + ",\"quit\"]]}"},
        {"ActivityEntry", runner<ActivityEntry>(),
         "{\"id\":18446744073709551615,\"at\":0,\"kind\":\"setting\",\"text\":\"Ann: \\\"x\\\"\",\"game\":\"dice\"}",
         {"id", "at", "kind", "text"}, {"game"}, {},
         "{\"id\":18446744073709551615,\"at\":0,\"kind\":\"setting\",\"text\":\"Ann: \\\"x\\\"\"}"},
        {"GameAction", runner<GameAction>(),
         "{\"key\":\"new_round\",\"label\":\"New round\",\"description\":\"\",\"confirm\":true}", {"key", "label"},
         {"description"}, {}, "{\"key\":\"new_round\",\"label\":\"New round\"}"},
        {"GameActions", runner<GameActions>(), "{\"game\":\"dice\",\"actions\":[{\"key\":\"k\",\"label\":\"L\"}]}",
         {"game", "actions"}, {}, {}, "{\"game\":\"dice\",\"actions\":[{\"key\":\"k\",\"label\":\"L\"}]}"},
        {"GameCommands", runner<GameCommands>(),
         "{\"game\":\"dice\",\"description\":\"Numbers\",\"examples\":[\"roll 3\",\"\"],\"mcp\":\"C:\\\\m.json\"}",
         {"game", "description"}, {"mcp"}, {}, "{\"game\":\"dice\",\"description\":\"Numbers\"}"},
        {"Playtest", runner<Playtest>(),
         "{\"entry\":{\"id\":\"dice\",\"title\":\"Dice\"},\"versions\":{\"linux\":\"1.0\",\"windows\":\"1.1\"}}",
         {"entry"}, {}, {"entry"}, "{\"entry\":{\"id\":\"dice\",\"title\":\"Dice\"},\"versions\":{}}"},
        {"CompanionApp", runner<CompanionApp>(), sample_app, {"name"}, {"android", "download"}, {}, "{\"name\":\"Dice\"}"},
        {"CompanionScreen", runner<CompanionScreen>(),
         "{\"game\":\"dice\",\"entry\":\"phone/index.html\",\"root\":\"C:\\\\games\\\\dice\",\"app\":" + sample_app + "}",
         {"game"}, {"entry", "root", "app"}, {}, "{\"game\":\"dice\"}"},
        {"PartySnapshot", runner<PartySnapshot>(), full_party_text, {"players", "seats", "playlist", "history", "vote"},
         {"onboarding_error", "active_session", "warm_session", "next_game_index", "warming", "now_playing",
          "update_ready"},
         {},
         "{\"players\":[{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":0}],\"seats\":[{\"index\":0,\"occupant\":"
         "{\"kind\":\"local\",\"player_id\":" + id + "},\"controller\":\"ordinal:0\"}],\"playlist\":{\"entries\":"
         "[{\"game\":\"dice\",\"title\":\"Dice\"},{\"game\":\"quiz\",\"title\":\"Quiz\"}],\"current\":0,\"queued\":1},"
         "\"history\":[\"quiz\",\"dice\"],\"vote\":{\"open\":false,\"positions\":[[" + id + ",\"next_game\"]],"
         "\"decided\":\"next_game\"},\"overlay_open\":false,\"library\":[],\"connected_games\":[]}"},
    };
}

// Copies the entries in order, leaving out each one whose key is listed. Listed keys that do not
// occur have no effect, and an empty set gives a plain copy.
json::Value without(const json::Object& entries, const std::set<std::string>& keys) {
    json::Object out;
    for (const auto& e : entries)
        if (!keys.contains(e.first)) out.push_back(e);
    return out;
}

// A record is written as an object, so a good outcome starts with a brace; any other text counts
// as a failure, whatever its prefix.
bool is_error(const std::string& outcome) { return !outcome.starts_with("{"); }

// Keeps the order of the entries, which the array-form test relies on to match a key with its
// position.
std::vector<std::string> keys_of(const json::Value& v) {
    std::vector<std::string> keys;
    for (const auto& e : v.as_object()) keys.push_back(e.first);
    return keys;
}

}  // namespace

TEST(PartyRecordForms, FullMinimalAndReorderedObjects) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        EXPECT_EQ(row.run(full), row.full);
        std::set<std::string> optional_keys;
        for (const auto& key : keys_of(full))
            if (!row.required.contains(key)) optional_keys.insert(key);
        // Just the required keys remain, so this shows which defaults the writer adds: a vote
        // without open comes back with open false.
        EXPECT_EQ(row.run(without(full.as_object(), optional_keys)), row.minimal_written);
        // Input order must not matter. A playlist entry given as title then game is still written
        // with game first.
        json::Object reversed(full.as_object().rbegin(), full.as_object().rend());
        EXPECT_EQ(row.run(reversed), row.full);
    }
}

TEST(PartyRecordForms, MissingRepeatedNullAndRecasedKeys) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        // Refers into full, which therefore has to stay alive for the whole loop.
        const auto& entries = full.as_object();
        for (const auto& [key, node] : entries) {
            SCOPED_TRACE(key);
            // Serves as the yardstick for the null and recased checks further down, not just for
            // the check that follows.
            const std::string absent = row.run(without(entries, {key}));
            if (row.required.contains(key)) {
                EXPECT_EQ(absent, "error: missing field `" + key + "`");
            } else {
                EXPECT_FALSE(is_error(absent)) << absent;
            }

            // The second copy holds the same value, yet it must still be refused, and for optional
            // keys as well as required ones.
            json::Object twice = entries;
            twice.emplace_back(key, node);
            EXPECT_EQ(row.run(twice), "error: duplicate field `" + key + "`");

            json::Object nulled = entries;
            for (auto& e : nulled)
                if (e.first == key) e.second = json::Value{};
            const std::string with_null = row.run(nulled);
            // Null in a nullable key must give exactly the result of leaving the key out. The
            // entry of Playtest is the any_value case: it is required, but null satisfies it.
            if (row.nullable.contains(key)) {
                EXPECT_EQ(with_null, absent);
            } else if (row.any_value.contains(key)) {
                EXPECT_FALSE(is_error(with_null)) << with_null;
            } else {
                EXPECT_TRUE(with_null.starts_with("error: invalid type: null, expected ")) << with_null;
            }

            // Keys are case-sensitive, so Game is an unknown key and the outcome equals that of a
            // missing game. This needs keys that begin with a lowercase letter; otherwise nothing
            // changes and the record reads in full.
            json::Object recased = entries;
            for (auto& e : recased)
                if (e.first == key) e.first[0] = static_cast<char>(std::toupper(e.first[0]));
            EXPECT_EQ(row.run(recased), absent);
        }
    }
}

TEST(PartyRecordForms, UnknownKeysAreSkippedWhateverTheyHold) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // Takes a copy because the parsed value is a temporary that ends with this statement.
        json::Object entries = parse_json(row.full).as_object();
        // Unknown keys go at the front and the end, one of them with an empty name. Using later
        // twice shows that the duplicate check covers known fields only.
        entries.insert(entries.begin(), {"later", parse_json("[{\"a\":[[[{}]]]},null,-1.5]")});
        entries.emplace_back("", parse_json("{\"deep\":{\"er\":[1,2,3]}}"));
        entries.emplace_back("later", parse_json("\"again\""));
        EXPECT_EQ(row.run(entries), row.full);
    }
}

TEST(PartyRecordForms, ArrayFormTakesFieldsByPosition) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        json::Array values;
        for (const auto& e : full.as_object()) values.push_back(e.second);
        const auto keys = keys_of(full);
        const std::size_t count = values.size();
        EXPECT_EQ(row.run(values), row.full);
        for (std::size_t length = 0; length < count; ++length) {
            SCOPED_TRACE(length);
            json::Array prefix(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(length));
            // The value count means that no required field was found, since valid positions stop
            // at count - 1.
            std::size_t first_required = count;
            // Looks for the first required field at or after the cut; optional ones before it are
            // passed over as absent.
            for (std::size_t pos = length; pos < count && first_required == count; ++pos)
                if (row.required.contains(keys[pos])) first_required = pos;
            const std::string result = row.run(prefix);
            if (first_required == count) {
                EXPECT_FALSE(is_error(result)) << result;
            } else {
                // The reported length is the position of that field, not the number of elements
                // given. VoteSnapshot has open, positions and decided: an empty array passes over
                // open and fails at positions with length 1, while two elements read well.
                EXPECT_EQ(result, "error: invalid length " + std::to_string(first_required) + ", expected struct " +
                                      row.name + " with " + std::to_string(count) + " elements");
            }
        }
        // Null in an optional position is absent, as in the object form.
        for (std::size_t pos = 0; pos < count; ++pos) {
            if (!row.nullable.contains(keys[pos])) continue;
            json::Array nulled = values;
            nulled[pos] = json::Value{};
            EXPECT_EQ(row.run(nulled), row.run(without(full.as_object(), {keys[pos]}))) << keys[pos];
        }
        // A surplus element is an error even when it is null. Three values for PlaylistEntry give
        // "invalid length 3, expected 2 elements in sequence".
        json::Array longer = values;
        longer.emplace_back(json::Value{});
        EXPECT_EQ(row.run(longer), "error: invalid length " + std::to_string(count + 1) + ", expected " +
                                       std::to_string(count) + " elements in sequence");
    }
}

TEST(PartyRecordForms, OtherNodesNameTheRecord) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // Objects and arrays are not in this list because both are accepted forms of a record.
        // Null is, since a whole record may not be null even where some of its fields may.
        for (const auto& [node, shown] : std::vector<std::pair<std::string, std::string>>{
                 {"5", "integer `5`"}, {"-2.5", "floating point `-2.5`"}, {"null", "null"},
                 {"true", "boolean `true`"}, {"\"x\"", "string \"x\""}}) {
            EXPECT_EQ(row.run(parse_json(node)), "error: invalid type: " + shown + ", expected struct " + row.name);
        }
    }
}

// Every combination of present and absent non-required keys reads, and the
// written text reads back as the same record (checked by the runner). The
// party snapshot has too many for all of them: each key alone, each key left
// out, and a fixed pseudo-random sample.
TEST(PartyRecordForms, PresentAbsentCombinationsRoundTrip) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto full = parse_json(row.full);
        std::vector<std::string> optional_keys;
        for (const auto& key : keys_of(full))
            if (!row.required.contains(key)) optional_keys.push_back(key);
        const std::size_t n = optional_keys.size();
        const auto minimal_keys = keys_of(parse_json(row.minimal_written));
        // Keys that may show up in the output even after being dropped from the input.
        const std::set<std::string> always(minimal_keys.begin(), minimal_keys.end());
        std::vector<std::uint64_t> masks;
        // Up to 12 optional keys mean at most 4096 masks. PartySnapshot has 25 fields, 5 of them
        // required, so 20 remain and would give 1,048,576; it takes the sampled branch with 440
        // masks.
        if (n <= 12) {
            for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << n); ++mask) masks.push_back(mask);
        } else {
            // The shift is defined only while n is below 64, the width of the mask.
            const std::uint64_t all = (std::uint64_t{1} << n) - 1;
            for (std::size_t bit = 0; bit < n; ++bit) {
                // A set bit drops its key, so this mask leaves out one key and the next one keeps
                // just that key.
                masks.push_back(std::uint64_t{1} << bit);
                masks.push_back(all & ~(std::uint64_t{1} << bit));
            }
            // The fixed seed gives the same masks on each run, so a mask named in a failure can be
            // reproduced.
            std::mt19937_64 rng(20261219);
            for (int i = 0; i < 400; ++i) masks.push_back(rng() & all);
        }
        for (const auto mask : masks) {
            std::set<std::string> drop;
            std::set<std::string> kept;
            for (std::size_t bit = 0; bit < n; ++bit)
                (mask & (std::uint64_t{1} << bit) ? drop : kept).insert(optional_keys[bit]);
            const std::string result = row.run(without(full.as_object(), drop));
            if (is_error(result)) {
                ADD_FAILURE() << "mask " << mask << ": " << result;
                // Leaves the mask loop, so a record reports its first unreadable combination and
                // the next record still runs.
                break;
            }
            // What is kept is written (no sample value is empty or false), and
            // what was dropped is not, unless the field is always written.
            const auto written = keys_of(parse_json(result));
            const std::set<std::string> written_set(written.begin(), written.end());
            for (const auto& key : kept) EXPECT_TRUE(written_set.contains(key)) << key << " in " << result;
            for (const auto& key : drop)
                if (written_set.contains(key)) {
                    // For PlaylistSnapshot bit 0 is current and bit 1 is queued. Mask 3 drops
                    // both; queued may still be written as 0 because it is in the minimal form,
                    // but current may not appear.
                    EXPECT_TRUE(always.contains(key)) << key << " in " << result;
                }
        }
    }
}
