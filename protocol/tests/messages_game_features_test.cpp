/*
 * Sends the bodies of game-related messages (settings, phone screens, actions, commands, saved
 * data, drives and playtests) through client_outcome and server_outcome and compares the resulting
 * text. A row that succeeds shows the normal written form: fields in declaration order, map keys
 * sorted, unknown keys gone and absent optional fields left out. A row that fails shows which
 * fault is named. Together the tables record, field by field, what may be missing, what may be
 * null and what must be present. Where a tag exists in both families, the client and server tables
 * show how the two bodies differ.
 */
#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// Input text and the full string expected for it, either the rewritten message or `error: ` with
// the reason.
struct Case {
    std::string text;
    std::string outcome;
};

// The quotes are part of the value, so `p` and `s` can be spliced into a text wherever a JSON
// string is due.
const std::string p = R"("a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8")";
const std::string s = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";

// Wraps a tag and further fields into an object. `rest` must be empty or begin with its own comma:
// msg("playtests") gives `{"type":"playtests"}`, and `,"key":"k"` would follow directly after the
// tag. Both the inputs and the expected texts are built with it, so a row that repeats the same
// call twice states that the message comes back unchanged.
std::string msg(std::string_view tag, std::string_view rest = "") {
    return R"({"type":")" + std::string(tag) + "\"" + std::string(rest) + "}";
}

// The answer when a setting's value is neither a boolean, a 64-bit signed integer nor a string. It
// names neither the key nor the value, so an entry inside `values` gives the same text as a lone
// `value`.
const std::string untagged = "error: data did not match any variant of untagged enum SettingValue";

}  // namespace

// Settings travel in three shapes: single values, whole maps with a revision, and declarations
// whose allowed keys depend on `kind`. Null is accepted for the optional `game` and then dropped
// from the output, but it is refused for `values` and `settings`. Being allowed to leave a field
// out is thus not the same as being allowed to send null for it.
TEST(GameFeatureMessages, Settings) {
    // The four fields that the `control_settings` rows share, in declaration order and without a
    // closing brace, so that a row can append `action` and `values`.
    const std::string control = R"(,"game":"quiz","session":)" + s + R"(,"expected_revision":4,"player_id":)" + p;
    // In array form the reported length is the position of the first required element that is
    // missing. `["set_setting"]` gives 1 because the optional `game` at position 0 may be absent
    // and `key` at position 1 may not. In `["set_setting","k","v"]` the strings land in `game` and
    // `key`, leaving `value` missing at 2. Integers reach down to -9223372036854775808, while
    // 9223372036854775808 is one past the top and refused. A map key given twice keeps its last
    // value. A numeric `kind` is an index, so 2 means `choice` and 3 is out of range.
    const Case cases[] = {
        {msg("set_setting", R"(,"key":"hard","value":false)"), msg("set_setting", R"(,"key":"hard","value":false)")},
        {msg("set_setting", R"(,"game":null,"key":"rounds","value":3)"), msg("set_setting", R"(,"key":"rounds","value":3)")},
        {msg("set_setting", R"(,"game":"quiz","key":"k","value":"true")"), msg("set_setting", R"(,"game":"quiz","key":"k","value":"true")")},
        {msg("set_setting", R"(,"key":"k","value":-9223372036854775808)"), msg("set_setting", R"(,"key":"k","value":-9223372036854775808)")},
        {msg("set_setting", R"(,"key":"k","value":9223372036854775808)"), untagged},
        {msg("set_setting", R"(,"key":"k","value":2.0)"), untagged},
        {msg("set_setting", R"(,"key":"k","value":null)"), untagged},
        {msg("set_setting", R"(,"key":"k","value":[true])"), untagged},
        {msg("set_setting", R"(,"key":"k")"), "error: missing field `value`"},
        {R"(["set_setting"])", "error: invalid length 1, expected struct variant ClientMessage::SetSetting with 3 elements"},
        {R"(["set_setting",null,"k",1])", msg("set_setting", R"(,"key":"k","value":1)")},
        {R"(["set_setting","k","v"])", "error: invalid length 2, expected struct variant ClientMessage::SetSetting with 3 elements"},
        {msg("set_player_setting", R"(,"player_id":)" + p + R"(,"key":"hand","value":"left")"),
         msg("set_player_setting", R"(,"player_id":)" + p + R"(,"key":"hand","value":"left")")},
        {msg("set_player_setting", R"(,"game":"quiz","key":"hand","value":"left")"), "error: missing field `player_id`"},
        // control_settings: only `values` may be left out
        {msg("control_settings", control + R"(,"action":"keep")"), msg("control_settings", control + R"(,"action":"keep","values":{})")},
        {msg("control_settings", control + R"(,"action":{"undo":null})"), msg("control_settings", control + R"(,"action":"undo","values":{})")},
        {msg("control_settings", control + R"(,"action":"set","values":{"b":1,"a":2,"b":3})"),
         msg("control_settings", control + R"(,"action":"set","values":{"a":2,"b":3})")},
        {msg("control_settings", control + R"(,"action":"set","values":null)"), "error: invalid type: null, expected a map"},
        {msg("control_settings", control + R"(,"action":"set","values":{"a":1.5})"), untagged},
        {msg("control_settings", control + R"(,"action":"redo")"), "error: unknown variant `redo`, expected one of `set`, `undo`, `keep`"},
        {msg("control_settings", R"(,"game":"quiz","session":)" + s + R"(,"expected_revision":-1,"player_id":)" + p + R"(,"action":"keep")"),
         "error: invalid value: integer `-1`, expected u64"},
        {msg("control_settings", R"(,"session":)" + s), "error: missing field `game`"},
        {R"(["control_settings","quiz",)" + s + ",4," + p + R"(,"keep"])", msg("control_settings", control + R"(,"action":"keep","values":{})")},
        {R"(["control_settings","quiz",)" + s + ",4," + p + "]",
         "error: invalid length 4, expected struct variant ClientMessage::ControlSettings with 6 elements"},
        // declared settings, with the kind's keys beside SettingSpec's own
        {msg("declare_settings", R"(,"settings":[])"),
         msg("declare_settings", R"(,"settings":[])")},
        {msg("declare_settings", R"(,"settings":[{"scope":"player","kind":"number","max":9,"min":1,"default":3,"label":"L","key":"k"},)"
                                 R"({"key":"c","label":"C","kind":2,"options":["x","y"],"default":"x","min":5,"scope":"party"}])"),
         msg("declare_settings", R"(,"settings":[{"key":"k","label":"L","kind":"number","default":3,"min":1,"max":9,"scope":"player"},)"
                                 R"({"key":"c","label":"C","kind":"choice","default":"x","options":["x","y"]}])")},
        {msg("declare_settings", R"(,"settings":[{"key":"k","label":"L","default":true}])"), "error: missing field `kind`"},
        {msg("declare_settings", R"(,"settings":[{"key":"k","kind":"toggle"}])"), "error: missing field `label`"},
        {msg("declare_settings", R"(,"settings":[{"key":"k","label":"L","kind":"toggle","default":"yes"}])"),
         "error: invalid type: string \"yes\", expected a boolean"},
        {msg("declare_settings", R"(,"settings":[{"key":"k","label":"L","kind":3}])"),
         "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {msg("declare_settings", R"(,"settings":[["k","L"]])"), "error: invalid type: sequence, expected struct SettingSpec"},
        {msg("declare_settings", R"(,"settings":null)"), "error: invalid type: null, expected a sequence"},
    };
    // A mismatch does not end the loop, and the input printed with it identifies the row.
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;

    // The daemon's side is stricter about what goes with a setting: `revision` and `values` must
    // be there, whereas a client's `control_settings` may omit `values` and gets `{}`. The
    // `player_settings` row sends `z` before `a` and expects them sorted.
    const Case server_cases[] = {
        {msg("settings_accepted", R"(,"game":"quiz","session":)" + s + R"(,"revision":5)"),
         msg("settings_accepted", R"(,"game":"quiz","session":)" + s + R"(,"revision":5)")},
        {msg("settings_accepted", R"(,"game":"quiz","session":)" + s), "error: missing field `revision`"},
        {msg("setting_changed", R"(,"game":"quiz","key":"k","value":true)"), msg("setting_changed", R"(,"game":"quiz","key":"k","value":true)")},
        {msg("player_settings", R"(,"game":"quiz","player_id":)" + p + R"(,"values":{"z":"a","a":-2})"),
         msg("player_settings", R"(,"game":"quiz","player_id":)" + p + R"(,"values":{"a":-2,"z":"a"})")},
        {msg("player_settings", R"(,"game":"quiz","player_id":)" + p), "error: missing field `values`"},
        {R"(["setting_changed","quiz","k"])", "error: invalid length 2, expected struct variant ServerMessage::SettingChanged with 3 elements"},
    };
    for (const auto& c : server_cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

// Two kinds of payload meet here. Declarations have fixed fields with strict types, so the string
// "true" is no boolean and "p1" is no UUID. The `data` of a companion message is free JSON, kept
// as sent except that object keys are sorted and -0 is written as -0.0.
TEST(GameFeatureMessages, PhoneScreensAndActions) {
    // `declare_companion` can do without any field, so the bare tag is enough in both forms, yet a
    // fourth array element is refused. `["companion_message","quiz"]` and
    // `["companion_message","quiz",null]` both report length 2: in each the optional `player_id`
    // at position 1 is passed over and `data` at position 2 is missing. Null counts as present for
    // `data`, but is the same as absent for `root`. An action's `confirm` is written only when
    // true, and a missing `actions` list is written as an empty one.
    const Case cases[] = {
        {msg("declare_companion"), msg("declare_companion")},
        {R"(["declare_companion"])", msg("declare_companion")},
        {msg("declare_companion", R"(,"root":null,"entry":"index.html")"), msg("declare_companion", R"(,"entry":"index.html")")},
        {msg("declare_companion", R"(,"app":{"download":"https://x","name":"Pad"},"entry":"e","root":"/r")"),
         msg("declare_companion", R"(,"root":"/r","entry":"e","app":{"name":"Pad","download":"https://x"})")},
        {msg("declare_companion", R"(,"app":{"android":"a.b"})"), "error: missing field `name`"},
        {R"(["declare_companion",null,null,null,null])", "error: invalid length 4, expected 3 elements in sequence"},
        // companion_message: only `data` is required, and null is data
        {msg("companion_message", R"(,"data":{"b":1,"a":[2.5,-0]})"),
         msg("companion_message", R"(,"data":{"a":[2.5,-0.0],"b":1})")},
        {msg("companion_message", R"(,"data":null)"), msg("companion_message", R"(,"data":null)")},
        {msg("companion_message", R"(,"player_id":)" + p + R"(,"game":"quiz","data":"hi")"),
         msg("companion_message", R"(,"game":"quiz","player_id":)" + p + R"(,"data":"hi")")},
        {msg("companion_message", R"(,"game":"quiz")"), "error: missing field `data`"},
        {R"(["companion_message","quiz"])", "error: invalid length 2, expected struct variant ClientMessage::CompanionMessage with 3 elements"},
        {R"(["companion_message","quiz",null])", "error: invalid length 2, expected struct variant ClientMessage::CompanionMessage with 3 elements"},
        {R"(["companion_message",null,null,[1]])", msg("companion_message", R"(,"data":[1])")},
        {msg("companion_presence", R"(,"game":"quiz","player_id":)" + p + R"(,"connected":true,"session":1)"),
         msg("companion_presence", R"(,"game":"quiz","player_id":)" + p + R"(,"connected":true)")},
        {msg("companion_presence", R"(,"game":"quiz","player_id":)" + p + R"(,"connected":"true")"),
         "error: invalid type: string \"true\", expected a boolean"},
        {msg("companion_presence", R"(,"game":"quiz","player_id":)" + p), "error: missing field `connected`"},
        {msg("declare_actions"), msg("declare_actions", R"(,"actions":[])")},
        {R"(["declare_actions"])", msg("declare_actions", R"(,"actions":[])")},
        {msg("declare_actions", R"(,"actions":[{"key":"k","label":"Go","confirm":false},{"key":"x","label":"X","confirm":true,"description":"d"}])"),
         msg("declare_actions", R"(,"actions":[{"key":"k","label":"Go"},{"key":"x","label":"X","description":"d","confirm":true}])")},
        {msg("declare_actions", R"(,"actions":null)"), "error: invalid type: null, expected a sequence"},
        {R"(["declare_actions",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
        {msg("trigger_action", R"(,"game":"quiz","player_id":)" + p + R"(,"key":"boost")"),
         msg("trigger_action", R"(,"game":"quiz","player_id":)" + p + R"(,"key":"boost")")},
        {msg("trigger_action", R"(,"game":"quiz","player_id":"p1","key":"boost")"), "error: UUID parsing failed: invalid character: found `p` at 1"},
        {msg("trigger_action", R"(,"player_id":)" + p), "error: missing field `game`"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;

    // `game` is required in the daemon's `companion_message`, so the bare array form already fails
    // at position 0, but its `companion_presence` may go without. The `action_triggered` row sends
    // `player_id` first and gets `key` first back, since the output follows the declaration and
    // not the input. The number 0 does not pass for false.
    const Case server_cases[] = {
        {msg("companion_message", R"(,"game":"quiz","player_id":null,"data":1)"), msg("companion_message", R"(,"game":"quiz","data":1)")},
        {msg("companion_message", R"(,"data":1)"), "error: missing field `game`"},
        {R"(["companion_message"])", "error: invalid length 0, expected struct variant ServerMessage::CompanionMessage with 3 elements"},
        {R"(["companion_message","quiz"])", "error: invalid length 2, expected struct variant ServerMessage::CompanionMessage with 3 elements"},
        {msg("companion_presence", R"(,"player_id":)" + p + R"(,"connected":false)"),
         msg("companion_presence", R"(,"player_id":)" + p + R"(,"connected":false)")},
        {msg("companion_presence", R"(,"player_id":)" + p + R"(,"connected":0)"), "error: invalid type: integer `0`, expected a boolean"},
        {msg("action_triggered", R"(,"player_id":)" + p + R"(,"key":"boost")"), msg("action_triggered", R"(,"key":"boost","player_id":)" + p)},
        {msg("action_triggered", R"(,"key":"boost")"), "error: missing field `player_id`"},
    };
    for (const auto& c : server_cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

// These bodies mix required text, free JSON and collections that may be left out. The rows matter
// most where absent, null and empty differ, because a caller may take them for the same thing.
TEST(GameFeatureMessages, CommandsDataDrivesAndPlaytests) {
    // Saved `data` may be null but not absent. `expected_revision` may be either, and both are
    // written by leaving it out, while 0 is a real value and stays. A revision of -1 fails as an
    // invalid value and 1.0 as an invalid type, so a whole number written with a decimal point is
    // not accepted. A missing `drives` or `playtests` comes back as `{}` or `[]`, but a missing
    // `examples` stays missing. In `drives`, `a` given as "1" and then "3" ends as "3", and `b`
    // sorts after it.
    const Case cases[] = {
        {msg("declare_commands", R"(,"description":"Ask for a theme")"), msg("declare_commands", R"(,"description":"Ask for a theme")")},
        {R"(["declare_commands","d"])", msg("declare_commands", R"(,"description":"d")")},
        {R"(["declare_commands"])", "error: invalid length 0, expected struct variant ClientMessage::DeclareCommands with 3 elements"},
        {msg("declare_commands", R"(,"description":"d","examples":["a"],"mcp":null)"), msg("declare_commands", R"(,"description":"d","examples":["a"])")},
        {msg("declare_commands", R"(,"description":"d","examples":null)"), "error: invalid type: null, expected a sequence"},
        {msg("declare_commands", R"(,"mcp":"/tmp/m")"), "error: missing field `description`"},
        {msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1","text":"more rounds")"),
         msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1","text":"more rounds")")},
        {msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1")"), "error: missing field `text`"},
        {msg("command_result", R"(,"id":"r1","ok":true,"message":"done")"), msg("command_result", R"(,"id":"r1","ok":true,"message":"done")")},
        {msg("command_result", R"(,"id":"r1","ok":"true","message":"m")"), "error: invalid type: string \"true\", expected a boolean"},
        {R"(["command_result","r1",1,"m"])", "error: invalid type: integer `1`, expected a boolean"},
        {msg("command_result", R"(,"id":"r1","ok":true)"), "error: missing field `message`"},
        // saved data: null is data; the revision may be left out
        {msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":null)"), msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":null)")},
        {msg("save_player_data", R"(,"player_id":)" + p), "error: missing field `data`"},
        {R"(["save_player_data",)" + p + ",{}]", msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":{})")},
        {R"(["save_player_data",)" + p + "]",
         "error: invalid length 1, expected struct variant ClientMessage::SavePlayerData with 3 elements"},
        {msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":{"z":1,"a":{"y":2,"b":3}},"expected_revision":0)"),
         msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":{"a":{"b":3,"y":2},"z":1},"expected_revision":0)")},
        {msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":1,"expected_revision":null)"),
         msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":1)")},
        {msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":1,"expected_revision":-1)"), "error: invalid value: integer `-1`, expected u64"},
        {msg("save_player_data", R"(,"player_id":)" + p + R"(,"data":1,"expected_revision":1.0)"),
         "error: invalid type: floating point `1.0`, expected u64"},
        // drives and playtests
        {msg("player_store_drives", R"(,"url":"wss://hub/x")"), msg("player_store_drives", R"(,"url":"wss://hub/x","drives":{})")},
        {msg("player_store_drives", R"(,"url":"u","drives":{"b":"2","a":"1","a":"3"})"),
         msg("player_store_drives", R"(,"url":"u","drives":{"a":"3","b":"2"})")},
        {msg("player_store_drives", R"(,"url":"u","drives":null)"), "error: invalid type: null, expected a map"},
        {msg("player_store_drives", R"(,"url":"u","drives":{"a":1})"), "error: invalid type: integer `1`, expected a string"},
        {R"(["player_store_drives"])", "error: invalid length 0, expected struct variant ClientMessage::PlayerStoreDrives with 2 elements"},
        {msg("playtests"), msg("playtests", R"(,"playtests":[])")},
        {R"(["playtests"])", msg("playtests", R"(,"playtests":[])")},
        {R"(["playtests",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
        {msg("playtests", R"(,"playtests":null)"), "error: invalid type: null, expected a sequence"},
        {msg("playtests", R"(,"playtests":[{"entry":{"id":"g","a":1},"versions":{"linux":"1.2"}}])"),
         msg("playtests", R"(,"playtests":[{"entry":{"a":1,"id":"g"},"versions":{"linux":"1.2"}}])")},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;

    // The daemon's `command_result` names its `game`, which the client's version of the message
    // does without. `player_data` must carry `revision`, even though a client may save without
    // stating the one it expects.
    const Case server_cases[] = {
        {msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1","text":"t")"),
         msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1","text":"t")")},
        {msg("command_result", R"(,"game":"quiz","id":"r1","ok":false,"message":"no")"),
         msg("command_result", R"(,"game":"quiz","id":"r1","ok":false,"message":"no")")},
        {msg("command_result", R"(,"id":"r1","ok":false,"message":"no")"), "error: missing field `game`"},
        {msg("player_data", R"(,"game":"quiz","player_id":)" + p + R"(,"data":[],"revision":1)"),
         msg("player_data", R"(,"game":"quiz","player_id":)" + p + R"(,"data":[],"revision":1)")},
        {msg("player_data", R"(,"game":"quiz","player_id":)" + p + R"(,"data":[])"), "error: missing field `revision`"},
    };
    for (const auto& c : server_cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;

    // The daemon passes a request on unchanged: both families write it alike.
    const std::string request = msg("game_command", R"(,"game":"quiz","player_id":)" + p + R"(,"id":"r1","text":"t")");
    // Equality needs the two `game_command` bodies to write the same fields in the same order:
    // `game`, `player_id`, `id`, `text`. Adding or moving a field in only one family can break
    // this.
    EXPECT_EQ(client_outcome(request), server_outcome(request));
}
