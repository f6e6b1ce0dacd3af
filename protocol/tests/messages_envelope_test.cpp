/*
 * Feeds raw texts to client_outcome and server_outcome and compares the single string that comes
 * back: the message written again as JSON, or `error: ` followed by the reason. The tables cover
 * the layer around a message body, which is finding the tag, choosing the variant, ranking
 * competing faults and refusing text after the message. Faults in the tag or the syntax carry a
 * line and column, while faults in a body do not. The last test counts how deeply a message may
 * nest, for keys that are read as well as keys that are skipped.
 */
#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// One input and the exact string it must produce. Success and failure share the `outcome` field,
// so an expected failure is written with its `error: ` prefix.
struct Case {
    std::string text;
    std::string outcome;
};

// The tail of the client's unknown-variant error, compared character by character. The names stand
// in variant order, the same order that the WireTagsInVariantOrder test pins, so adding, renaming
// or moving a variant means changing this text too.
const std::string client_tags =
    "one of `lobby_ready`, `quit_party`, `retry_lobby`, `apply_update`, `switch_lobby`, `set_phones`, "
    "`controller_frame`, `participation`, `rumble`, `controller_input`, `hello`, `join_party`, "
    "`join_phone_player`, `leave_party`, `rename_player`, `set_player_skin_color`, `set_player_color`, "
    "`set_player_avatar`, `set_player_profile`, `set_couch_position`, `assign_seat`, `swap_seats`, "
    "`bind_controller`, `set_playlist`, `move_playlist_entry`, `remove_playlist_entry`, `next`, `play_next`, "
    "`queue_next`, `queue_game`, `pause`, `resume`, `open_overlay`, `close_overlay`, `vote`, `media_control`, "
    "`set_setting`, `set_player_setting`, `save_player_data`, `control_settings`, `player_store_drives`, "
    "`playtests`, `ready`, `finished`, `room_log`, `performance`, `progress`, `request_overlay`, "
    "`request_start`, `declare_settings`, `declare_companion`, `companion_message`, `declare_commands`, "
    "`game_command`, `command_result`, `declare_actions`, `trigger_action`, `companion_presence`";

// The daemon's counterpart, with 21 names. Some, such as `pause` and `controller_frame`, are in
// both lists, but `hello` and `next` are only in the client's, which is why the server table can
// use them as unknown tags.
const std::string server_tags =
    "one of `controller_frame`, `party_updated`, `players_updated`, `welcome`, `party_state`, `prepare`, "
    "`start`, `pause`, `resume`, `dispose`, `settings_accepted`, `setting_changed`, `player_settings`, "
    "`player_data`, `lobby_focus`, `companion_message`, `game_command`, `command_result`, `action_triggered`, "
    "`companion_presence`, `error`";

const std::string switched = R"({"type":"switch_lobby","lobby":"party-lobby"})";

}  // namespace

// Which fault is reported depends on when it is met. Tag and syntax faults end the read where they
// occur, a body fault is held until the message has closed, and trailing characters are looked for
// last. So `{"type":"switch_lobby"} y` reports the missing `lobby`, not the `y`.
TEST(MessageEnvelope, ClientTexts) {
    // Columns count from 1 and name the last character read. In `{"type":"next","type":"next"}`
    // the second key fills columns 16 to 21, hence column 21, before its value is looked at.
    // Lengths in array form leave out the tag, so `["next",1]` has length 1. A variant without a
    // body ignores extra keys in an object but refuses extra elements in an array.
    const Case cases[] = {
        // where the tag stands
        {R"({"type":"switch_lobby","lobby":"party-lobby"})", switched},
        {R"({"lobby":"party-lobby","type":"switch_lobby"})", switched},
        {R"( { "lobby" : "party-lobby" ,
              "type" : "switch_lobby" } )", switched},
        {R"(["switch_lobby","party-lobby"])", switched},
        {R"({"typ\u0065":"switch_lobby","lobby":"party-lobby"})", switched},
        {R"({"type":"switch_lo\u0062by","lobby":"party-lobby"})", switched},
        // variants without a body
        {R"({"type":"next"})", R"({"type":"next"})"},
        {R"({"type":"next","session":"x","deep":[1,{"a":[null,{}]}]})", R"({"type":"next"})"},
        {R"({"x":[1,2],"type":"pause","seat":5})", R"({"type":"pause"})"},
        {R"(["next"])", R"({"type":"next"})"},
        {R"(["next",1])", "error: invalid length 1, expected 0 elements in sequence"},
        {R"(["pause",1,{"a":2}])", "error: invalid length 2, expected 0 elements in sequence"},
        // tag faults, each with the position where reading stood
        {"{}", "error: missing field `type` at line 1 column 2"},
        {"[]", "error: missing field `type` at line 1 column 2"},
        {R"({"lobby":"x"})", "error: missing field `type` at line 1 column 13"},
        {R"({"Type":"next"})", "error: missing field `type` at line 1 column 15"},
        {R"({"type":"next","type":"next"})", "error: duplicate field `type` at line 1 column 21"},
        {R"({"type":"next","type":7})", "error: duplicate field `type` at line 1 column 21"},
        {R"({"type":7})", "error: invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type":true})", "error: invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
        {R"({"type":2.5})", "error: invalid type: floating point `2.5`, expected variant identifier at line 1 column 11"},
        {R"([4,"x"])", "error: invalid type: integer `4`, expected variant identifier at line 1 column 2"},
        {R"({"type":"bogus"})", "error: unknown variant `bogus`, expected " + client_tags + " at line 1 column 15"},
        {R"({"type":"Pause"})", "error: unknown variant `Pause`, expected " + client_tags + " at line 1 column 15"},
        {R"(["welcome"])", "error: unknown variant `welcome`, expected " + client_tags + " at line 1 column 10"},
        {"{\n  \"x\": 1,\n  \"type\": 7\n}",
         "error: invalid type: integer `7`, expected variant identifier at line 3 column 11"},
        // the message itself neither object nor array
        {R"("next")", "error: invalid type: string \"next\", expected internally tagged enum ClientMessage at line 1 column 6"},
        {"null", "error: invalid type: null, expected internally tagged enum ClientMessage at line 1 column 4"},
        {"12", "error: invalid type: integer `12`, expected internally tagged enum ClientMessage at line 1 column 2"},
        {"-0", "error: invalid type: floating point `-0.0`, expected internally tagged enum ClientMessage at line 1 column 2"},
        {"false", "error: invalid type: boolean `false`, expected internally tagged enum ClientMessage at line 1 column 5"},
        // syntax
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {" \t\r\n ", "error: EOF while parsing a value at line 2 column 1"},
        {"x", "error: expected value at line 1 column 1"},
        {"}", "error: expected value at line 1 column 1"},
        {R"({"type":"next")", "error: EOF while parsing an object at line 1 column 14"},
        {R"({"type" "next"})", "error: expected `:` at line 1 column 9"},
        {R"({1:2})", "error: key must be a string at line 1 column 2"},
        {R"({"type":"next" "x":1})", "error: expected `,` or `}` at line 1 column 16"},
        {R"(tru)", "error: EOF while parsing a value at line 1 column 3"},
        // a tag fault stops the read at once; a syntax fault before the tag comes first
        {R"({"type":"bogus","x":[1,,2]})", "error: unknown variant `bogus`, expected " + client_tags + " at line 1 column 15"},
        {R"({"type":"next","type":"next","x":[1,,2]})", "error: duplicate field `type` at line 1 column 21"},
        {R"({"x":[1,,2],"type":"bogus"})", "error: expected value at line 1 column 9"},
        {R"({"x":[1,,2],"type":"next"})", "error: expected value at line 1 column 9"},
        // a faulty body waits for the whole message: a later syntax fault wins over it
        {R"({"type":"switch_lobby","lobby":5,"x":[1,,2]})", "error: expected value at line 1 column 41"},
        {R"({"type":"switch_lobby","lobby":5)", "error: EOF while parsing an object at line 1 column 32"},
        // body faults come bare
        {R"({"type":"switch_lobby"})", "error: missing field `lobby`"},
        {R"({"type":"switch_lobby","lobby":"a","lobby":"b"})", "error: duplicate field `lobby`"},
        {R"({"type":"switch_lobby","lobby":5,"lobby":"b"})", "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"switch_lobby","lobby":null})", "error: invalid type: null, expected a string"},
        {R"({"type":"switch_lobby","skip":{"a":[1,[2,{"b":{}}]]},"skip":3,"lobby":"party-lobby"})", switched},
        {R"(["switch_lobby"])", "error: invalid length 0, expected struct variant ClientMessage::SwitchLobby with 1 element"},
        {R"(["switch_lobby","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        // after the message
        {"{\"type\":\"next\"} \t\r\n", R"({"type":"next"})"},
        {R"({"type":"switch_lobby","lobby":"party-lobby"} y)", "error: trailing characters at line 1 column 47"},
        {R"(["next"]])", "error: trailing characters at line 1 column 9"},
        {R"({"type":"next"}{"type":"next"})", "error: trailing characters at line 1 column 16"},
        {R"({"type":"switch_lobby"} y)", "error: missing field `lobby`"},
        {R"(["next",1] y)", "error: invalid length 1, expected 0 elements in sequence"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all failing rows, and the
    // printed input tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
}

// The same envelope rules hold for the daemon's messages, with the enum name and the tag list
// exchanged. The bare tag that suffices for a client's `pause` fails here for want of `session`.
TEST(MessageEnvelope, ServerTexts) {
    // An array given as the tag is reported before its bracket is consumed: `{"type":[1]}` stops
    // at column 8, the colon, whereas a number in that place is read first and gives column 9.
    const Case cases[] = {
        {R"({"session":"67e55044-10b1-426f-9247-bb680e5fe0c8","type":"start"})",
         R"({"type":"start","session":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
        {R"(["error","bad message: x"])", R"({"type":"error","message":"bad message: x"})"},
        {"{}", "error: missing field `type` at line 1 column 2"},
        {"[]", "error: missing field `type` at line 1 column 2"},
        {R"({"type":"hello","role":"game"})", "error: unknown variant `hello`, expected " + server_tags + " at line 1 column 15"},
        {R"({"type":"next"})", "error: unknown variant `next`, expected " + server_tags + " at line 1 column 14"},
        {R"({"type":"error","type":"error"})", "error: duplicate field `type` at line 1 column 22"},
        {R"({"type":[1]})", "error: invalid type: sequence, expected variant identifier at line 1 column 8"},
        {R"("error")", "error: invalid type: string \"error\", expected internally tagged enum ServerMessage at line 1 column 7"},
        {"null", "error: invalid type: null, expected internally tagged enum ServerMessage at line 1 column 4"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        // every server variant has a body: the tag alone is too short
        {R"(["start"])", "error: invalid length 0, expected struct variant ServerMessage::Start with 1 element"},
        {R"({"type":"pause"})", "error: missing field `session`"},
        {R"({"type":"error","message":"m"} x)", "error: trailing characters at line 1 column 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

// The limit counts open brackets and braces together, so a message holding 126 nested arrays uses
// all 127 levels and one more array is refused.
TEST(MessageEnvelope, NestingBudget) {
    // The message is the first of at most 127 open levels.
    auto object_form = [](std::size_t depth) { return R"({"type":"pause","x":)" + nested_arrays(depth) + "}"; };
    // Here the nesting stands where `lobby` belongs, so it reaches a field of the body and not a
    // key that is skipped.
    auto array_form = [](std::size_t depth) { return R"(["switch_lobby",)" + nested_arrays(depth) + "]"; };
    // 1 level for the object and 126 for the arrays make 127, the deepest text that still passes.
    EXPECT_EQ(client_outcome(object_form(126)), R"({"type":"pause"})");
    // The text before the arrays is 20 characters long, so the 127th bracket, which opens level
    // 128, stands at column 147.
    EXPECT_EQ(client_outcome(object_form(127)), "error: recursion limit exceeded at line 1 column 147");
    // Within the limit the read gets to the end, and the ordinary type fault of `lobby` shows.
    EXPECT_EQ(client_outcome(array_form(126)), "error: invalid type: sequence, expected a string");
    // The prefix has 16 characters here, and 16 + 127 = 143. The limit outranks the type fault
    // because it stops the read at once.
    EXPECT_EQ(client_outcome(array_form(127)), "error: recursion limit exceeded at line 1 column 143");
    // deep junk under a key of a body is refused as well, even when the tag comes later
    EXPECT_EQ(client_outcome(R"({"skip":)" + nested_arrays(127) + R"(,"type":"switch_lobby","lobby":"l"})"),
              "error: recursion limit exceeded at line 1 column 135");
    // One level less and the skipped key does no harm: the tag is found behind it and the body is
    // read as usual.
    EXPECT_EQ(client_outcome(R"({"skip":)" + nested_arrays(126) + R"(,"type":"switch_lobby","lobby":"l"})"),
              R"({"type":"switch_lobby","lobby":"l"})");
}
