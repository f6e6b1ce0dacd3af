// Kind readers and writers: accepted nodes, refusals with their exact texts,
// and the written forms.

#include "record_test_support.hpp"

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <array>
#include <map>
#include <optional>
#include <vector>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;
namespace json = velvary::json;

namespace {

struct Case {
    const char* what;
    Runner run;
    std::string_view input;
    std::string_view expected;  // written form, or "error: " and the text
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " <- " + std::string(c.input));
        EXPECT_EQ(c.run(parse_json(c.input)), c.expected);
    }
}

constexpr std::string_view id_text = "\"0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"";

}  // namespace

TEST(RecordKinds, IntegersKeepTheirRangeAndRefuseOtherNumbers) {
    run_cases({
        {"u8", runner<std::uint8_t>(), "0", "0"},
        {"u8", runner<std::uint8_t>(), "255", "255"},
        {"u8", runner<std::uint8_t>(), "256", "error: invalid value: integer `256`, expected u8"},
        {"u8", runner<std::uint8_t>(), "300", "error: invalid value: integer `300`, expected u8"},
        {"u8", runner<std::uint8_t>(), "-1", "error: invalid value: integer `-1`, expected u8"},
        {"u8", runner<std::uint8_t>(), "1.0", "error: invalid type: floating point `1.0`, expected u8"},
        {"u8", runner<std::uint8_t>(), "2e3", "error: invalid type: floating point `2000.0`, expected u8"},
        {"u8", runner<std::uint8_t>(), "-0", "error: invalid type: floating point `-0.0`, expected u8"},
        {"u8", runner<std::uint8_t>(), "\"5\"", "error: invalid type: string \"5\", expected u8"},
        {"u8", runner<std::uint8_t>(), "null", "error: invalid type: null, expected u8"},
        {"u16", runner<std::uint16_t>(), "65535", "65535"},
        {"u16", runner<std::uint16_t>(), "65536", "error: invalid value: integer `65536`, expected u16"},
        {"u32", runner<std::uint32_t>(), "4294967295", "4294967295"},
        {"u32", runner<std::uint32_t>(), "4294967296", "error: invalid value: integer `4294967296`, expected u32"},
        {"u64", runner<std::uint64_t>(), "18446744073709551615", "18446744073709551615"},
        {"u64", runner<std::uint64_t>(), "18446744073709551616",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"u64", runner<std::uint64_t>(), "-5", "error: invalid value: integer `-5`, expected u64"},
        {"u64", runner<std::uint64_t>(), "true", "error: invalid type: boolean `true`, expected u64"},
        {"i16", runner<std::int16_t>(), "-32768", "-32768"},
        {"i16", runner<std::int16_t>(), "32767", "32767"},
        {"i16", runner<std::int16_t>(), "32768", "error: invalid value: integer `32768`, expected i16"},
        {"i16", runner<std::int16_t>(), "-32769", "error: invalid value: integer `-32769`, expected i16"},
        {"i64", runner<std::int64_t>(), "-9223372036854775808", "-9223372036854775808"},
        {"i64", runner<std::int64_t>(), "9223372036854775807", "9223372036854775807"},
        {"i64", runner<std::int64_t>(), "9223372036854775808",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"i64", runner<std::int64_t>(), "-0.0", "error: invalid type: floating point `-0.0`, expected i64"},
        {"f64", runner<double>(), "3", "3.0"},
        {"f64", runner<double>(), "-3", "-3.0"},
        {"f64", runner<double>(), "2.50", "2.5"},
        {"f64", runner<double>(), "\"x\"", "error: invalid type: string \"x\", expected f64"},
    });
}

TEST(RecordKinds, IndexReadsAsUnsigned64) {
    EXPECT_EQ(kind::Index::read(parse_json("18446744073709551615")).value(), 18446744073709551615u);
    EXPECT_EQ(kind::Index::read(parse_json("-1")).error().message, "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(kind::Index::read(parse_json("1.5")).error().message,
              "invalid type: floating point `1.5`, expected usize");
}

TEST(RecordKinds, BooleansTextsAndUuids) {
    run_cases({
        {"bool", runner<bool>(), "false", "false"},
        {"bool", runner<bool>(), "\"true\"", "error: invalid type: string \"true\", expected a boolean"},
        {"bool", runner<bool>(), "1", "error: invalid type: integer `1`, expected a boolean"},
        {"bool", runner<bool>(), "null", "error: invalid type: null, expected a boolean"},
        {"string", runner<std::string>(), "\"sk\\u0069p\"", "\"skip\""},
        {"string", runner<std::string>(), "null", "error: invalid type: null, expected a string"},
        {"string", runner<std::string>(), "[]", "error: invalid type: sequence, expected a string"},
        {"string", runner<std::string>(), "{}", "error: invalid type: map, expected a string"},
        {"string", runner<std::string>(), "\"a\\\"b\"", "\"a\\\"b\""},
        {"string", runner<std::string>(), "\"\\u001f\\t/\\u00e9\\u007f\"", "\"\\u001f\\t/\xc3\xa9\x7f\""},
        {"string", runner<std::string>(), "\"\\b\\f\\n\\r\\\\\"", "\"\\b\\f\\n\\r\\\\\""},
        {"uuid", runner<Uuid>(), "\"0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9\"", id_text},
        {"uuid", runner<Uuid>(), "\"{0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9}\"", id_text},
        {"uuid", runner<Uuid>(), "\"urn:uuid:0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"", id_text},
        {"uuid", runner<Uuid>(), "\"0b1c2d3e4f5046178293a4b5c6d7e8f9\"", id_text},
        {"uuid", runner<Uuid>(), "5", "error: invalid type: integer `5`, expected a formatted UUID string"},
        {"uuid", runner<Uuid>(), "null", "error: invalid type: null, expected a formatted UUID string"},
    });
    auto bad = read<Uuid>(parse_json("\"0b1c2d3e4f5046178293a4b5c6d7e8f\""));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
}

TEST(RecordKinds, ListsMapsAndOptionals) {
    using Names = std::vector<std::string>;
    using Counts = std::map<std::string, std::uint8_t>;
    using ById = std::map<Uuid, std::uint8_t>;
    run_cases({
        {"list", runner<Names>(), "[]", "[]"},
        {"list", runner<Names>(), "[\"b\",\"a\",\"b\"]", "[\"b\",\"a\",\"b\"]"},
        {"list", runner<Names>(), "null", "error: invalid type: null, expected a sequence"},
        {"list", runner<Names>(), "{}", "error: invalid type: map, expected a sequence"},
        {"list", runner<Names>(), "[\"a\",\"b\",3]", "error: invalid type: integer `3`, expected a string"},
        {"map", runner<Counts>(), "{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"map", runner<Counts>(), "{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"map", runner<Counts>(), "{}", "{}"},
        {"map", runner<Counts>(), "{\"a\":300}", "error: invalid value: integer `300`, expected u8"},
        {"map", runner<Counts>(), "[]", "error: invalid type: sequence, expected a map"},
        {"map", runner<Counts>(), "null", "error: invalid type: null, expected a map"},
        {"uuid map", runner<ById>(),
         "{\"ffffffff-0000-4000-8000-000000000000\":1,\"00000000-0000-4000-8000-00000000000A\":2}",
         "{\"00000000-0000-4000-8000-00000000000a\":2,\"ffffffff-0000-4000-8000-000000000000\":1}"},
        {"optional", runner<std::optional<std::string>>(), "null", "null"},
        {"optional", runner<std::optional<std::string>>(), "\"x\"", "\"x\""},
        {"optional", runner<std::optional<std::uint8_t>>(), "256",
         "error: invalid value: integer `256`, expected u8"},
    });
    auto bad_key = read<ById>(parse_json("{\"not-a-uuid\":1}"));
    ASSERT_FALSE(bad_key);
    EXPECT_TRUE(bad_key.error().message.starts_with("UUID parsing failed: ")) << bad_key.error().message;
}

TEST(RecordKinds, SixIntegersAndPairsHaveFixedLengths) {
    using Axes = std::array<std::int16_t, 6>;
    using Position = std::pair<Uuid, VoteOption>;
    const std::string pair_ok = "[" + std::string(id_text) + ",\"skip\"]";
    run_cases({
        {"axes", runner<Axes>(), "[-32768,0,1,2,3,32767]", "[-32768,0,1,2,3,32767]"},
        {"axes", runner<Axes>(), "[1,2,3,4,5]", "error: invalid length 5, expected an array of length 6"},
        {"axes", runner<Axes>(), "[]", "error: invalid length 0, expected an array of length 6"},
        {"axes", runner<Axes>(), "[1,2,3,4,5,6,7]", "error: invalid length 7, expected 6 elements in sequence"},
        {"axes", runner<Axes>(), "[1,2,40000,4,5,6]", "error: invalid value: integer `40000`, expected i16"},
        // Elements are read before the length is judged.
        {"axes", runner<Axes>(), "[1,2.5]", "error: invalid type: floating point `2.5`, expected i16"},
        {"axes", runner<Axes>(), "{}", "error: invalid type: map, expected an array of length 6"},
        {"pair", runner<Position>(), pair_ok, pair_ok},
        {"pair", runner<Position>(), "[" + std::string(id_text) + "]",
         "error: invalid length 1, expected a tuple of size 2"},
        {"pair", runner<Position>(), "[" + std::string(id_text) + ",\"skip\",1]",
         "error: invalid length 3, expected 2 elements in sequence"},
        {"pair", runner<Position>(), "[" + std::string(id_text) + ",\"pass\"]",
         "error: unknown variant `pass`, expected one of `replay`, `skip`, `next_game`, `quit`"},
        {"pair", runner<Position>(), "\"x\"", "error: invalid type: string \"x\", expected a tuple of size 2"},
    });
}

TEST(RecordKinds, AnyValueIsKeptCanonical) {
    run_cases({
        {"any", runner<Value>(), "{\"b\":1,\"a\":[2e3,2.50,-7,18446744073709551615]}",
         "{\"a\":[2000.0,2.5,-7,18446744073709551615],\"b\":1}"},
        {"any", runner<Value>(), "{\"a\":1,\"a\":{\"y\":null,\"x\":true}}", "{\"a\":{\"x\":true,\"y\":null}}"},
        {"any", runner<Value>(), "\"\\u001f\"", "\"\\u001f\""},
    });
}

TEST(RecordKinds, UnitEnumerationShapes) {
    const auto vote = runner<VoteOption>();
    const std::string vote_names = "expected one of `replay`, `skip`, `next_game`, `quit`";
    run_cases({
        {"vote", vote, "\"skip\"", "\"skip\""},
        {"vote", vote, "{\"skip\":null}", "\"skip\""},
        {"vote", vote, "{\"skip\":{}}", "\"skip\""},
        {"vote", vote, "\"Skip\"", "error: unknown variant `Skip`, " + vote_names},
        {"vote", vote, "\"\"", "error: unknown variant ``, " + vote_names},
        {"vote", vote, "{\"skip\":1}", "error: invalid type: integer `1`, expected unit"},
        {"vote", vote, "{\"skip\":[]}", "error: invalid type: sequence, expected unit"},
        {"vote", vote, "{\"skip\":{\"a\":1}}", "error: invalid type: map, expected unit"},
        {"vote", vote, "{\"skip\":null,\"quit\":null}", "error: invalid value: map, expected map with a single key"},
        {"vote", vote, "{}", "error: invalid value: map, expected map with a single key"},
        {"vote", vote, "1", "error: invalid type: integer `1`, expected string or map"},
        {"vote", vote, "null", "error: invalid type: null, expected string or map"},
        {"vote", vote, "[\"skip\"]", "error: invalid type: sequence, expected string or map"},
        {"vote", vote, "{\"bogus\":1}", "error: unknown variant `bogus`, " + vote_names},
        {"vote", vote, "{\"1\":null}", "error: unknown variant `1`, " + vote_names},
        {"scope", runner<SettingScope>(), "\"team\"", "error: unknown variant `team`, expected `party` or `player`"},
        {"action", runner<SettingsAction>(), "\"redo\"",
         "error: unknown variant `redo`, expected one of `set`, `undo`, `keep`"},
        {"role", runner<ClientRole>(), "\"Overlay\"",
         "error: unknown variant `Overlay`, expected one of `game`, `lobby`, `overlay`"},
        {"presence", runner<PresenceState>(), "\"idle\"",
         "error: unknown variant `idle`, expected one of `active`, `warning`, `sleeping`"},
        {"play with", runner<PlayWith>(), "\"Phone\"",
         "error: unknown variant `Phone`, expected one of `controller`, `phone`, `controller_and_phone`, "
         "`controller_or_phone`"},
        {"issue", runner<GameIssueKind>(), "\"crashed\"",
         "error: unknown variant `crashed`, expected one of `closed`, `disconnected`, `exited_unexpectedly`, "
         "`failed_to_start`, `startup_timeout`"},
        {"activity", runner<ActivityKind>(), "\"x\"",
         "error: unknown variant `x`, expected one of `joined`, `left`, `profile`, `controller`, `phone`, "
         "`game_started`, `round`, `setting`, `action`, `game`"},
        {"phase", runner<SessionPhase>(), "\"x\"",
         "error: unknown variant `x`, expected one of `created`, `preparing`, `ready`, `running`, `paused`, "
         "`finished`, `disposed`"},
        {"install", runner<InstallState>(), "\"x\"",
         "error: unknown variant `x`, expected one of `queued`, `downloading`, `verifying`, `extracting`, "
         "`installed`, `failed`"},
        {"media", runner<MediaAction>(), "\"x\"",
         "error: unknown variant `x`, expected one of `play_pause`, `next_track`, `previous_track`, `resume`"},
    });
}

TEST(RecordKinds, EveryEnumerationWritesAndReadsEachName) {
    auto check = []<class E>(E) {
        for (std::size_t i = 0; i < EnumOf<E>::names.size(); ++i) {
            const E value = static_cast<E>(i);
            const std::string quoted = "\"" + std::string(EnumOf<E>::names[i]) + "\"";
            EXPECT_EQ(to_json(value), quoted);
            EXPECT_EQ(read<E>(parse_json(quoted)).value(), value);
            EXPECT_EQ(variant_named<E>(EnumOf<E>::names[i]).value(), value);
        }
    };
    check(VoteOption{});
    check(ClientRole{});
    check(PresenceState{});
    check(PlayWith{});
    check(SettingScope{});
    check(SettingsAction{});
    check(GameIssueKind{});
    check(ActivityKind{});
    check(SessionPhase{});
    check(InstallState{});
    check(MediaAction{});
    EXPECT_EQ(wire_name(MediaAction::previous_track), "previous_track");
    EXPECT_EQ(wire_name(ActivityKind::game), "game");
}

TEST(RecordKinds, SettingValuesAreUntagged) {
    const auto value = runner<SettingValue>();
    const std::string none = "error: data did not match any variant of untagged enum SettingValue";
    run_cases({
        {"value", value, "true", "true"},
        {"value", value, "5", "5"},
        {"value", value, "-5", "-5"},
        {"value", value, "\"5\"", "\"5\""},
        {"value", value, "\"true\"", "\"true\""},
        {"value", value, "9223372036854775807", "9223372036854775807"},
        {"value", value, "-9223372036854775808", "-9223372036854775808"},
        {"value", value, "9223372036854775808", none},
        {"value", value, "18446744073709551616", none},
        {"value", value, "5.0", none},
        {"value", value, "2.5", none},
        {"value", value, "1e3", none},
        {"value", value, "null", none},
        {"value", value, "[1]", none},
        {"value", value, "{}", none},
    });
    EXPECT_EQ(read_setting_value(parse_json("\"x\"")).value(), SettingValue{std::string("x")});
    EXPECT_EQ(read_setting_value(parse_json("true")).value(), SettingValue{true});
    EXPECT_EQ(read_setting_value(parse_json("-5")).value(), SettingValue{std::int64_t{-5}});
}

TEST(RecordKinds, SettingValueTextForm) {
    EXPECT_EQ(to_text(SettingValue{false}), "false");
    EXPECT_EQ(to_text(SettingValue{true}), "true");
    EXPECT_EQ(to_text(SettingValue{std::int64_t{-12}}), "-12");
    EXPECT_EQ(to_text(SettingValue{std::string("say \"hi\"\n")}), "say \"hi\"\n");
}

TEST(RecordKinds, SeatOccupantsByNameOrPosition) {
    const auto occupant = runner<SeatOccupant>();
    const std::string id(id_text);
    const std::string local = "{\"kind\":\"local\",\"player_id\":" + id + "}";
    run_cases({
        {"occupant", occupant, local, local},
        {"occupant", occupant, "{\"player_id\":" + id + ",\"kind\":\"remote\"}",
         "{\"kind\":\"remote\",\"player_id\":" + id + "}"},
        {"occupant", occupant, "[\"local\"," + id + "]", local},
        {"occupant", occupant, "[0," + id + "]", local},
        {"occupant", occupant, "{\"kind\":\"ai\"}", "{\"kind\":\"ai\"}"},
        {"occupant", occupant, "[\"empty\"]", "{\"kind\":\"empty\"}"},
        {"occupant", occupant, "{\"kind\":2}", "{\"kind\":\"ai\"}"},
        {"occupant", occupant, "{\"kind\":3}", "{\"kind\":\"empty\"}"},
        {"occupant", occupant, "{\"kind\":\"empty\",\"player_id\":" + id + "}", "{\"kind\":\"empty\"}"},
        {"occupant", occupant, "{\"kind\":\"ai\",\"player_id\":\"not even a uuid\"}", "{\"kind\":\"ai\"}"},
        {"occupant", occupant, "{\"kind\":\"local\",\"player_id\":" + id + ",\"extra\":[{}]}", local},
        {"occupant", occupant, "[\"ai\",1]", "error: invalid length 1, expected 0 elements in sequence"},
        {"occupant", occupant, "[\"empty\",1,2]", "error: invalid length 2, expected 0 elements in sequence"},
        {"occupant", occupant, "[\"local\"]",
         "error: invalid length 0, expected struct variant SeatOccupant::Local with 1 element"},
        {"occupant", occupant, "[\"remote\"," + id + ",1]", "error: invalid length 2, expected 1 element in sequence"},
        {"occupant", occupant, "{\"kind\":\"local\"}", "error: missing field `player_id`"},
        {"occupant", occupant, "{\"kind\":\"local\",\"player_id\":" + id + ",\"player_id\":" + id + "}",
         "error: duplicate field `player_id`"},
        {"occupant", occupant, "{\"kind\":\"guest\"}",
         "error: unknown variant `guest`, expected one of `local`, `remote`, `ai`, `empty`"},
        {"occupant", occupant, "{\"kind\":4}", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"occupant", occupant, "{\"kind\":-1}", "error: invalid type: integer `-1`, expected variant identifier"},
        {"occupant", occupant, "{\"kind\":1.0}", "error: invalid type: floating point `1.0`, expected variant identifier"},
        {"occupant", occupant, "{\"kind\":null}", "error: invalid type: null, expected variant identifier"},
        {"occupant", occupant, "{\"kind\":\"ai\",\"kind\":\"ai\"}", "error: duplicate field `kind`"},
        {"occupant", occupant, "{\"player_id\":" + id + "}", "error: missing field `kind`"},
        {"occupant", occupant, "[]", "error: missing field `kind`"},
        {"occupant", occupant, "\"ai\"", "error: invalid type: string \"ai\", expected internally tagged enum SeatOccupant"},
        {"occupant", occupant, "null", "error: invalid type: null, expected internally tagged enum SeatOccupant"},
    });
}
