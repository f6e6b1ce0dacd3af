// The web side reads the daemon's frames exactly as the daemon's own reader
// does: for every text both give the same message or the same refusal.

#include "velvary/local_web/web_messages.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/records/playlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::local_web {
namespace {

// Hyphenated lower-case form. The rows that try other spellings (capitals, no hyphens, 31 digits,
// a misplaced hyphen) write out the same digits by hand, so a change to this value has to be made
// in those literals too.
const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// A complete member, key and value, with no comma on either side, so a case can put it at the
// start, middle or end of an object by adding its own comma. It is built from `uuid`, which is
// initialised first because globals of one file are set up from top to bottom.
const std::string session = "\"session\":\"" + uuid + "\"";

// The smallest snapshot, with `extra` members added; a default member that
// `extra` gives itself is left out.
std::string party(std::string_view extra = "") {
    // The object stays open here and is closed in the last line. These three lists are always
    // written, so `extra` must not name them itself, or the key would appear twice.
    std::string text = R"({"players":[],"seats":[],"history":[])";
    // The search is for the quoted key anywhere in `extra`, nested levels included, not only among
    // its top-level members. With `extra` set to "playlist":{...} the default is skipped and the
    // key occurs once; with "overlay_open":null both defaults are added.
    if (extra.find("\"playlist\"") == std::string_view::npos) text += R"(,"playlist":{"entries":[],"queued":0})";
    if (extra.find("\"vote\"") == std::string_view::npos) text += R"(,"vote":{"positions":[]})";
    // `extra` is pasted in as raw text, so it must be one or more members joined by commas,
    // without a comma at either end. An empty `extra` adds no comma, which would otherwise leave
    // invalid JSON before the brace.
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
}

// Wraps the snapshot in the object form of the frame. The cases for the array form of a snapshot
// spell out their text instead, since there the position and not the key decides which field a
// value fills.
std::string party_state(std::string_view extra) { return R"({"type":"party_state","party":)" + party(extra) + "}"; }

// Gives `depth` arrays inside each other: nested(3) is [[[]]]. As a member of a frame the frame's
// own object counts as one more level, so nested(126) makes 127 levels, which still reads, and
// nested(127) makes 128, which is refused.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Turns either result into one string, so messages and refusals can be compared with a single
// EXPECT_EQ. A message is written back to JSON by the protocol's own writer for both readers, so
// two messages count as equal when that writer gives the same text for them.
std::string outcome(const Result<ServerMessage>& r) {
    if (!r) return "error: " + r.error().text();
    return protocol::server_message_to_json(*r);
}

// `text` is the raw frame, which need not be valid JSON. `reads` is the verdict expected of both
// readers, and `name` is only there to identify the row when a check fails.
struct Case {
    std::string name;
    std::string text;
    bool reads;
};

// Many rows stand in pairs on either side of a limit: protocol version 4294967295 reads and
// 4294967296 does not, and the revision does the same at the u64 maximum. Others set the two forms
// of a frame against each other: a companion message may leave out its player in object form, but
// in array form it needs a null in that place, because a missing element would shift the ones
// after it.
std::vector<Case> daemon_frames() {
    const std::string q = "\"";
    // An object may carry its tag at any position and may have unknown members, but a repeated tag
    // or field is refused. In free-form maps, such as player data and setting values, a repeated
    // key is accepted. Arrays have the tag first and then the fields in order. A snapshot array
    // may stop after its eleventh element, the vote, but not after the tenth, so the row that ends
    // one element earlier is refused.
    return {
        {"tag first", R"({"type":"start",)" + session + "}", true},
        {"tag last", "{" + session + R"(,"type":"start"})", true},
        {"tag between", R"({"a":1,"type":"start",)" + session + "}", true},
        {"empty object", "{}", false},
        {"empty array", "[]", false},
        {"top-level string", R"("start")", false},
        {"top-level number", "3", false},
        {"top-level null", "null", false},
        {"empty text", "", false},
        {"only whitespace", " \t\r\n", false},
        {"tag a number", R"({"type":1,)" + session + "}", false},
        {"tag null", R"({"type":null,)" + session + "}", false},
        {"tag in other case", R"({"type":"Start",)" + session + "}", false},
        {"tag twice", R"({"type":"start","type":"start",)" + session + "}", false},
        {"extra nested member", R"({"type":"start","x":{"a":[1,{"b":[]}]},)" + session + "}", true},
        {"session twice", R"({"type":"start",)" + session + "," + session + "}", false},
        {"no session", R"({"type":"start"})", false},
        {"array form", R"(["start",")" + uuid + R"("])", true},
        {"array with only the tag", R"(["start"])", false},
        {"array with one element too many", R"(["start",")" + uuid + R"(",1])", false},
        {"welcome minimal", R"({"type":"welcome","protocol_version":3,"party":)" + party() + "}", true},
        {"welcome store_agent null", R"({"type":"welcome","protocol_version":3,"store_agent":null,"party":)" + party() + "}",
         true},
        {"welcome godot_sdk null", R"({"type":"welcome","protocol_version":3,"godot_sdk":null,"party":)" + party() + "}",
         false},
        {"welcome array", R"(["welcome",3,)" + party() + "]", true},
        {"welcome array without party", R"(["welcome",3])", false},
        {"version at u32 max", R"({"type":"welcome","protocol_version":4294967295,"party":)" + party() + "}", true},
        {"version above u32", R"({"type":"welcome","protocol_version":4294967296,"party":)" + party() + "}", false},
        {"version negative", R"({"type":"welcome","protocol_version":-1,"party":)" + party() + "}", false},
        {"version with fraction", R"({"type":"welcome","protocol_version":3.0,"party":)" + party() + "}", false},
        {"version as text", R"({"type":"welcome","protocol_version":"3","party":)" + party() + "}", false},
        {"revision at u64 max", R"({"type":"settings_accepted","game":"g",)" + session + R"(,"revision":18446744073709551615})",
         true},
        {"revision above u64", R"({"type":"settings_accepted","game":"g",)" + session + R"(,"revision":18446744073709551616})",
         false},
        {"revision negative", R"({"type":"settings_accepted","game":"g",)" + session + R"(,"revision":-1})", false},
        {"uuid upper case", R"({"type":"pause","session":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", true},
        {"uuid without hyphens", R"({"type":"pause","session":"67e5504410b1426f9247bb680e5fe0c8"})", true},
        {"uuid in braces", R"({"type":"pause","session":"{)" + uuid + R"(}"})", true},
        {"uuid as urn", R"({"type":"pause","session":"urn:uuid:)" + uuid + R"("})", true},
        {"uuid urn prefix in capitals", R"({"type":"pause","session":"URN:UUID:)" + uuid + R"("})", false},
        {"uuid of 31 digits", R"({"type":"pause","session":"67e5504410b1426f9247bb680e5fe0c"})", false},
        {"uuid hyphen misplaced", R"({"type":"pause","session":"67e5504-410b1-426f-9247-bb680e5fe0c8"})", false},
        {"uuid a number", R"({"type":"pause","session":5})", false},
        {"players empty", R"({"type":"players_updated",)" + session + R"(,"players":[]})", true},
        {"players null", R"({"type":"players_updated",)" + session + R"(,"players":null})", false},
        {"trailing whitespace", R"({"type":"dispose",)" + session + "}  \n", true},
        {"trailing character", R"({"type":"dispose",)" + session + "}x", false},
        {"second value", R"({"type":"dispose",)" + session + "}{}", false},
        {"127 levels", R"({"type":"resume",)" + session + R"(,"x":)" + nested(126) + "}", true},
        {"128 levels", R"({"type":"resume",)" + session + R"(,"x":)" + nested(127) + "}", false},
        {"lobby focus", R"({"type":"lobby_focus","active":true})", true},
        {"lobby focus array", R"(["lobby_focus",false])", true},
        {"lobby focus as number", R"({"type":"lobby_focus","active":1})", false},
        {"lobby focus as text", R"({"type":"lobby_focus","active":"true"})", false},
        {"companion without player", R"({"type":"companion_message","game":"g","data":{"a":1}})", true},
        {"companion player null", R"({"type":"companion_message","game":"g","player_id":null,"data":1})", true},
        {"companion array short", R"(["companion_message","g",{"a":1}])", false},
        {"companion array null player", R"(["companion_message","g",null,{"a":1}])", true},
        {"player data null", R"({"type":"player_data","game":"g","player_id":")" + uuid + R"(","data":null,"revision":0})",
         true},
        {"player data repeated key", R"({"type":"player_data","game":"g","player_id":")" + uuid +
                                         R"(","data":{"b":1,"a":2,"b":3},"revision":1})",
         true},
        {"player data without data", R"({"type":"player_data","game":"g","player_id":")" + uuid + R"(","revision":0})",
         false},
        {"player data revision 1e3", R"({"type":"player_data","game":"g","player_id":")" + uuid +
                                         R"(","data":1,"revision":1e3})",
         false},
        {"setting value integer", R"({"type":"setting_changed","game":"g","key":"k","value":-7})", true},
        {"setting value text digits", R"({"type":"setting_changed","game":"g","key":"k","value":"7"})", true},
        {"setting value with fraction", R"({"type":"setting_changed","game":"g","key":"k","value":7.0})", false},
        {"setting value beyond i64", R"({"type":"setting_changed","game":"g","key":"k","value":9223372036854775808})",
         false},
        {"player settings repeated key", R"({"type":"player_settings","game":"g","player_id":")" + uuid +
                                             R"(","values":{"k":1,"k":true}})",
         true},
        {"player settings as array", R"({"type":"player_settings","game":"g","player_id":")" + uuid + R"(","values":[]})",
         false},
        {"party updated empty", R"({"type":"party_updated",)" + session + R"(,"seats":[],"players":[],"presence":[]})",
         true},
        {"party updated without presence", R"({"type":"party_updated",)" + session + R"(,"seats":[],"players":[]})", false},
        {"command result ok as text", R"({"type":"command_result","game":"g","id":"c","ok":"true","message":""})", false},
        {"command result without message", R"({"type":"command_result","game":"g","id":"c","ok":true})", false},
        {"game command", R"(["game_command","g",")" + uuid + R"(","c1","say hi"])", true},
        {"action triggered", R"({"type":"action_triggered","key":"k","player_id":")" + uuid + R"("})", true},
        {"companion presence", R"(["companion_presence",")" + uuid + R"(",true])", true},
        {"error", R"({"type":"error","message":"no"})", true},
        {"controller frame", R"({"type":"controller_frame","controllers":[{"controller":"c","axes":[32767,-32768,0,0,0,0],"buttons":4294967295}]})",
         true},
        {"controller axes short", R"({"type":"controller_frame","controllers":[["c",[0,0,0,0,0],0]]})", false},
        {"controller buttons 1.0", R"({"type":"controller_frame","controllers":[["c",[0,0,0,0,0,0],1.0]]})", false},
        {"prepare", R"({"type":"prepare",)" + session +
                        R"(,"game":"g","seats":[{"index":0,"occupant":{"kind":"local","player_id":")" + uuid +
                        R"("}},{"index":1,"occupant":{"kind":2}},[2,["empty"]]],"players":[[")" + uuid + R"(","Ann"]]})",
         true},
        {"seat ai with element", R"({"type":"prepare",)" + session + R"(,"game":"g","seats":[[0,["ai",1]]],"players":[]})",
         false},
        {"seat index 256", R"({"type":"prepare",)" + session + R"(,"game":"g","seats":[[256,"ai"]],"players":[]})", false},
        {"queued as whole double", party_state(R"("playlist":{"entries":[],"queued":3.0})"), true},
        {"queued above 2^53", party_state(R"("playlist":{"entries":[],"queued":9007199254740993})"), true},
        {"current negative", party_state(R"("playlist":{"entries":[],"current":-1,"queued":0})"), false},
        {"decided as unit object", party_state(R"("vote":{"positions":[],"decided":{"skip":{}}})"), true},
        {"vote position as object", party_state(R"("vote":{"positions":[{"a":")" + uuid + R"("}]})"), false},
        {"phase with value", party_state(R"("active_session":{"id":")" + uuid + R"(","game":"g","phase":{"paused":1}})"),
         false},
        {"phase as index", party_state(R"("active_session":{"id":")" + uuid + R"(","game":"g","phase":4})"), false},
        {"diagnostics null", party_state(R"("active_session":{"id":")" + uuid + R"(","game":"g","phase":"ready","diagnostics":null})"),
         false},
        {"play_with as unit object", party_state(R"("library":[{"id":"a","title":"A","play_with":{"phone":{}}}])"), true},
        {"min_players 256", party_state(R"("library":[["a","A",null,null,null,null,null,null,null,256]])"), false},
        {"setting spec object", party_state(R"("settings":[{"game":"g","specs":[{"default":3,"min":1,"kind":1,"key":"k","label":"K","max":9}],"values":{}}])"),
         true},
        {"setting spec as array", party_state(R"("settings":[{"game":"g","specs":[["k","K",null,"toggle",true]],"values":{}}])"),
         false},
        {"setting kind index 3", party_state(R"("settings":[{"game":"g","specs":[{"key":"k","label":"K","kind":3}],"values":{}}])"),
         false},
        {"players map two spellings", party_state(R"("settings":[{"game":"g","specs":[],"values":{},"players":{")" + uuid +
                                                  R"(":{"a":1},"67E55044-10B1-426F-9247-BB680E5FE0C8":{"b":2}}}])"),
         true},
        {"launch env value a number", party_state(R"("library":[{"id":"a","title":"A","launch":{"command":"x","env":{"A":1}}}])"),
         false},
        {"snapshot array through vote", R"(["party_state",[null,[],[],[],[],{"entries":[],"queued":0},null,null,null,[],{"positions":[]}]])",
         true},
        {"snapshot array before vote", R"(["party_state",[null,[],[],[],[],{"entries":[],"queued":0},null,null,null,[]]])",
         false},
        {"overlay_open null", party_state(R"("overlay_open":null)"), false},
        {"snapshot without players", R"({"type":"party_state","party":{"seats":[]}})", false},
    };
}

// Two checks are made for each text. The first compares the readers with each other, including the
// wording of a refusal; the second compares the result with the table. Without the second, two
// readers that refused everything in the same words would pass.
TEST(WebMessages, AgreeWithTheDaemonsReader) {
    for (const auto& c : daemon_frames()) {
        const std::string web = outcome(parse_server_message(c.text));
        const std::string daemon = outcome(protocol::parse_server_message(c.text));
        EXPECT_EQ(web, daemon) << c.name;
        // A message comes back as JSON, which cannot begin with "error: ", so the prefix alone
        // tells a refusal from a message. The check compares two booleans, and the whole outcome
        // is added to the output to show what was really returned.
        EXPECT_EQ(web.starts_with("error: "), !c.reads) << c.name << ": " << web;
    }
}

// Pins the exact wording, which the comparison of the two readers cannot do, as it would still
// pass if both texts changed together. Faults met while scanning carry a line and column; a
// missing session, a bad setting value and a fractional count are reported without one.
TEST(WebMessages, RefusalsNameTheFault) {
    // Columns count from 1 and point at the last character taken. In {"type":"Start"} the value's
    // closing quote is column 15. In the nesting case the brackets start at column 71, so the
    // 127th, which opens level 128 and breaks the limit, is at 71 + 126 = 197.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{}", "missing field `type` at line 1 column 2"},
        {R"({"type":"Start"})",
         "unknown variant `Start`, expected one of `controller_frame`, `party_updated`, `players_updated`, `welcome`, "
         "`party_state`, `prepare`, `start`, `pause`, `resume`, `dispose`, `settings_accepted`, `setting_changed`, "
         "`player_settings`, `player_data`, `lobby_focus`, `companion_message`, `game_command`, `command_result`, "
         "`action_triggered`, `companion_presence`, `error` at line 1 column 15"},
        {R"({"type":"start"})", "missing field `session`"},
        {R"({"type":"resume",)" + session + R"(,"x":)" + nested(127) + "}", "recursion limit exceeded at line 1 column 197"},
        {R"({"type":"setting_changed","game":"g","key":"k","value":null})",
         "data did not match any variant of untagged enum SettingValue"},
        {party_state(R"("playlist":{"entries":[],"queued":2.5})"), "expected a whole number, got 2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_server_message(c.text)), "error: " + c.error) << c.text;
}

// Complements the row for a count above 2^53, which only shows that such a frame is accepted, by
// checking the number that arrives.
TEST(WebMessages, QueuedPassesThroughADouble) {
    auto m = parse_server_message(party_state(R"("playlist":{"entries":[],"current":2.0,"queued":9007199254740993})"));
    // Stops the test on a refusal, because the next line dereferences the result. std::get then
    // throws if the message is some other alternative, which also fails the test.
    ASSERT_TRUE(m) << m.error().text();
    const auto& snapshot = std::get<protocol::server::PartyState>(*m).party;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. It lies halfway between 2^53 and
    // 2^53 + 2 and is rounded to the even neighbour, so one less than the written number comes
    // out. Reading the field directly as an integer would break this.
    EXPECT_EQ(snapshot.playlist.queued, 9007199254740992u);
    EXPECT_EQ(snapshot.playlist.current, std::optional<std::uint64_t>(2));
}

// Runs the same table through both readers of whole numbers, the one for JSON values and the one
// for held values, so that a change made to only one of them shows up here.
TEST(WebMessages, WholeNumberRule) {
    // The upper edge is the subtle part. The u64 maximum turned into a double becomes 2^64, so a
    // double of 2^64 has to be accepted and is clamped to 18446744073709551615, while 2e19 is
    // refused. At the lower edge -0.0 counts as 0 but -1 is refused. Text is not converted, even
    // when it holds digits, and a default-built Value is null.
    const struct {
        Value node;
        std::string outcome;
    } cases[] = {
        {Value(3), "3"},
        {Value(3.0), "3"},
        {Value(-0.0), "0"},
        {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Value(18446744073709551616.0), "18446744073709551615"},
        {Value(2.5), "error: expected a whole number, got 2.5"},
        {Value(-1), "error: expected a whole number, got -1"},
        {Value(2e19), "error: expected a whole number, got 20000000000000000000"},
        {Value("3"), "error: invalid type: string \"3\", expected f64"},
        {Value(), "error: invalid type: null, expected f64"},
    };
    // Puts a number and a refusal into one string, so that a row needs only a single expected text
    // for both outcomes.
    auto show = [](const Result<std::uint64_t>& r) {
        return r ? std::to_string(*r) : "error: " + r.error().text();
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(whole_u64_from_json_value(c.node)), c.outcome) << json::to_string(c.node);
        EXPECT_EQ(show(whole_u64_from_held_value(c.node)), c.outcome) << json::to_string(c.node);
    }
    // The optional reader turns null into an empty result, where the plain one refuses it. Every
    // other value follows the same whole-number rule: 4.0 gives 4, and 0.5 is an error, not an
    // empty result.
    EXPECT_EQ(optional_whole_u64_from_json_value(Value()).value(), std::nullopt);
    EXPECT_EQ(optional_whole_u64_from_json_value(Value(4.0)).value(), std::optional<std::uint64_t>(4));
    EXPECT_FALSE(optional_whole_u64_from_json_value(Value(0.5)));
}

}  // namespace
}  // namespace velvary::local_web
