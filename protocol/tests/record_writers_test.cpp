// The fixed compact form of the records a carried party holds: key order,
// left-out keys and text escapes.

#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <gtest/gtest.h>

using namespace velvary::protocol;
namespace json = velvary::json;

namespace {

// Spelled in upper case here, while the expected texts that hold it have it in lower case, so
// these cases also show that the written id does not depend on how it was given.
const PlayerId ann = json::Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();

}  // namespace

// Compares whole texts, not parsed values, so a moved key or an added space fails even where the
// JSON means the same. The first player has just `id` and `name` and writes no null for the rest.
// The second fills all eight members and shows the full order; its couch of 0 is written, since 0
// is a present value and not an absent one.
TEST(RecordWriters, CarriedRecords) {
    struct Case {
        // Owns its text because the `to_json` results are temporaries, while `expected` can be a
        // view since it points at literals.
        std::string written;
        std::string_view expected;
    };
    // Given as `b`, `a`, written as `a`, `b`.
    GameSettings sorted{"g", 1, false, {}, {{"b", std::int64_t{1}}, {"a", false}}, {}};
    GameSettings with_players{"g", 0, false, {}, {}, {{ann, {{"z", "x"}, {"y", std::int64_t{-1}}}}}};
    const Case cases[] = {
        {to_json(Player{ann, "Ann", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt}),
         R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Ann"})"},
        {to_json(Player{ann, "A", "#1", "#2", "cat", {"g"}, "local:a", 0}),
         R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"A","color":"#1","skin_color":"#2","avatar":"cat","library":["g"],"profile_key":"local:a","couch":0})"},
        {to_json(Seat{2, SeatEmpty{}, std::nullopt}), R"({"index":2,"occupant":{"kind":"empty"}})"},
        {to_json(Seat{0, SeatLocal{ann}, "ordinal:1"}),
         R"({"index":0,"occupant":{"kind":"local","player_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"},"controller":"ordinal:1"})"},
        {to_json(SettingSpec{"r", "R", std::nullopt, SettingNumber{-5, -10, 10}, SettingScope::party}),
         R"({"key":"r","label":"R","kind":"number","default":-5,"min":-10,"max":10})"},
        {to_json(SettingSpec{"r", "R", std::nullopt, SettingNumber{-5, -10, 10}, SettingScope::player}),
         R"({"key":"r","label":"R","kind":"number","default":-5,"min":-10,"max":10,"scope":"player"})"},
        {to_json(SettingSpec{"t", "T", "d", SettingToggle{true}, SettingScope::party}),
         R"({"key":"t","label":"T","description":"d","kind":"toggle","default":true})"},
        {to_json(SettingSpec{"c", "C", std::nullopt, SettingChoice{"a", {"a", "b"}}, SettingScope::party}),
         R"({"key":"c","label":"C","kind":"choice","default":"a","options":["a","b"]})"},
        {to_json(GameSettings{"g", 0, false, {}, {}, {}}),
         R"({"game":"g","revision":0,"can_undo":false,"specs":[],"values":{}})"},
        {to_json(sorted), R"({"game":"g","revision":1,"can_undo":false,"specs":[],"values":{"a":false,"b":1}})"},
        {to_json(with_players),
         R"({"game":"g","revision":0,"can_undo":false,"specs":[],"values":{},"players":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":{"y":-1,"z":"x"}}})"},
        {to_json(ActivityEntry{3, 9, ActivityKind::round, "r", std::nullopt}),
         R"({"id":3,"at":9,"kind":"round","text":"r"})"},
        {to_json(ActivityEntry{3, 9, ActivityKind::game, "r", "g"}),
         R"({"id":3,"at":9,"kind":"game","text":"r","game":"g"})"},
        {to_json(PlaylistEntry{"line\nbreak\ttab\"quote\\back\x01/\xc3\xa9", "t"}),
         "{\"game\":\"line\\nbreak\\ttab\\\"quote\\\\back\\u0001/\xc3\xa9\",\"title\":\"t\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}
