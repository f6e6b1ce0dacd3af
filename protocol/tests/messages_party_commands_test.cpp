/*
 * Checks the party commands against literal wire texts, each paired with the exact result it must
 * give. The tests list their cases in arrays, pass each text to client_outcome or server_outcome
 * and compare the returned string with the expected one. A result is either the message as it is
 * written back or `error: ` and the reason, so one comparison covers acceptance, normalisation and
 * refusal. Object forms are mostly built with msg(), array forms are spelled out by hand, and the
 * only state shared between tests is a set of constant ids.
 */
#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// One input and the whole string it must lead to. Because the wording of an error is compared in
// full, a change to a message text, a type name or an element count in the protocol code shows up
// here.
struct Case {
    std::string text;
    // For accepted input, the written form: declared key order, unknown keys gone, defaults left
    // out or filled in. It therefore often differs from `text`, and where the two are equal the
    // input was already in written form.
    std::string outcome;
};

// The bare id in the form the writer produces, lower case with hyphens. Cases that feed it in
// upper case or without hyphens still expect this spelling back.
const std::string P = "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8";
// The same id with its JSON quotes, ready to be joined straight after a colon or inside a list. It
// is built from the constant above, which must stay first because the two are initialised in
// order.
const std::string p = "\"" + P + "\"";
// A second id, used for sessions. It differs from the player id, so a message that mixed up the
// two would not match its expected text.
const std::string S = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string s = "\"" + S + "\"";

// Builds the object form with the tag first. `rest` must bring its own leading comma, so
// msg("swap_seats", R"(,"a":0)") gives {"type":"swap_seats","a":0}, and without it only the tag
// remains. Neither argument is escaped, which lets a case pass any raw JSON.
std::string msg(std::string_view tag, std::string_view rest = "") {
    return R"({"type":")" + std::string(tag) + "\"" + std::string(rest) + "}";
}

}  // namespace

// Covers joining and the edits to a single player. The cases separate three ways in which a field
// may be missing. An optional one such as `seat` accepts null and is then not written. A defaulted
// one such as `library` may be left out, yet refuses null and disappears from the output when
// empty. `profile` may be left out of the object but not of the array, and is written as null when
// there is none.
TEST(PartyCommandMessages, Players) {
    // An empty avatar is kept, since an empty string is not the same as none. Lists keep their
    // order and their duplicates, both in `library` and in `players`. For a u8, 256 and -1 are
    // integers outside the range and give an invalid value, while "2" and 1.0 have the wrong type,
    // even though 1.0 is whole. When several required fields are missing, the first declared one
    // is named: a bare rename_player reports `player_id`, not `name`. Array lengths leave out the
    // tag, so an array with just the tag has length 0.
    const Case cases[] = {
        // join_party: only the name is required
        {msg("join_party", R"(,"name":"Ann")"), msg("join_party", R"(,"name":"Ann")")},
        {msg("join_party", R"(,"name":"Ann","seat":null,"color":null)"), msg("join_party", R"(,"name":"Ann")")},
        {msg("join_party", R"(,"library":["b","a","b"],"avatar":"","seat":0,"color":"#ff0000","name":"Ann")"),
         msg("join_party", R"(,"name":"Ann","seat":0,"color":"#ff0000","avatar":"","library":["b","a","b"])")},
        {msg("join_party", R"(,"name":"Ann","library":[])"), msg("join_party", R"(,"name":"Ann")")},
        {msg("join_party", R"(,"name":"Ann","avatar":"")"), msg("join_party", R"(,"name":"Ann","avatar":"")")},
        {msg("join_party", R"(,"name":"Ann","library":null)"), "error: invalid type: null, expected a sequence"},
        {msg("join_party", R"(,"name":"Ann","library":["a",1])"), "error: invalid type: integer `1`, expected a string"},
        {msg("join_party", R"(,"name":"Ann","seat":256)"), "error: invalid value: integer `256`, expected u8"},
        {msg("join_party", R"(,"name":"Ann","seat":"2")"), "error: invalid type: string \"2\", expected u8"},
        {msg("join_party"), "error: missing field `name`"},
        {R"(["join_party","Ann"])", msg("join_party", R"(,"name":"Ann")")},
        {R"(["join_party","Ann",2])", msg("join_party", R"(,"name":"Ann","seat":2)")},
        {R"(["join_party"])", "error: invalid length 0, expected struct variant ClientMessage::JoinParty with 5 elements"},
        {R"(["join_party","Ann",null,null,null,[],1])", "error: invalid length 6, expected 5 elements in sequence"},
        // join_phone_player
        {msg("join_phone_player", R"(,"name":"Bo","color":"red")"), msg("join_phone_player", R"(,"name":"Bo","color":"red")")},
        {msg("join_phone_player", R"(,"color":"red")"), "error: missing field `name`"},
        {R"(["join_phone_player","Bo"])", msg("join_phone_player", R"(,"name":"Bo")")},
        {R"(["join_phone_player","Bo",null,null,1])", "error: invalid length 4, expected 3 elements in sequence"},
        // one player's details
        {msg("leave_party", R"(,"player_id":)" + p), msg("leave_party", R"(,"player_id":)" + p)},
        {msg("leave_party", R"(,"player_id":"A1A2A3A4B1B2C1C2D1D2D3D4D5D6D7D8")"), msg("leave_party", R"(,"player_id":)" + p)},
        {msg("leave_party", R"(,"player_id":7)"), "error: invalid type: integer `7`, expected a formatted UUID string"},
        {R"(["leave_party",)" + p + "," + p + "]", "error: invalid length 2, expected 1 element in sequence"},
        {msg("rename_player"), "error: missing field `player_id`"},
        {msg("rename_player", R"(,"player_id":)" + p), "error: missing field `name`"},
        {msg("rename_player", R"(,"name":"Cy","player_id":)" + p), msg("rename_player", R"(,"player_id":)" + p + R"(,"name":"Cy")")},
        {msg("set_player_skin_color", R"(,"player_id":)" + p + R"(,"skin_color":"#f5e9be")"),
         msg("set_player_skin_color", R"(,"player_id":)" + p + R"(,"skin_color":"#f5e9be")")},
        {msg("set_player_skin_color", R"(,"player_id":)" + p), "error: missing field `skin_color`"},
        {msg("set_player_color", R"(,"player_id":)" + p + R"(,"color":"teal")"),
         msg("set_player_color", R"(,"player_id":)" + p + R"(,"color":"teal")")},
        {msg("set_player_avatar", R"(,"player_id":)" + p + R"(,"avatar":"")"),
         msg("set_player_avatar", R"(,"player_id":)" + p + R"(,"avatar":"")")},
        {msg("set_player_avatar", R"(,"player_id":)" + p + R"(,"avatar":null)"), "error: invalid type: null, expected a string"},
        {R"(["set_player_color",)" + p + "]",
         "error: invalid length 1, expected struct variant ClientMessage::SetPlayerColor with 2 elements"},
        {R"(["rename_player",)" + p + R"(,"a","b"])", "error: invalid length 3, expected 2 elements in sequence"},
        // the profile may be left out of the object, never out of the array
        {msg("set_player_profile", R"(,"player_id":)" + p), msg("set_player_profile", R"(,"player_id":)" + p + R"(,"profile":null)")},
        {msg("set_player_profile", R"(,"player_id":)" + p + R"(,"profile":"local:7")"),
         msg("set_player_profile", R"(,"player_id":)" + p + R"(,"profile":"local:7")")},
        {R"(["set_player_profile",)" + p + "]",
         "error: invalid length 1, expected struct variant ClientMessage::SetPlayerProfile with 2 elements"},
        {R"(["set_player_profile",)" + p + ",null]", msg("set_player_profile", R"(,"player_id":)" + p + R"(,"profile":null)")},
        {msg("set_player_profile", R"(,"player_id":)" + p + R"(,"profile":3)"), "error: invalid type: integer `3`, expected a string"},
        // couch
        {msg("set_couch_position", R"(,"player_id":)" + p + R"(,"position":255)"),
         msg("set_couch_position", R"(,"player_id":)" + p + R"(,"position":255)")},
        {msg("set_couch_position", R"(,"player_id":)" + p + R"(,"position":-1)"), "error: invalid value: integer `-1`, expected u8"},
        {msg("set_couch_position", R"(,"player_id":)" + p + R"(,"position":1.0)"),
         "error: invalid type: floating point `1.0`, expected u8"},
        {msg("set_couch_position", R"(,"player_id":)" + p + R"(,"position":null)"), "error: invalid type: null, expected u8"},
        // phones
        {msg("set_phones", R"(,"players":[])"), msg("set_phones", R"(,"players":[])")},
        {msg("set_phones", R"(,"players":[)" + p + "," + p + "]"), msg("set_phones", R"(,"players":[)" + p + "," + p + "]")},
        {msg("set_phones"), "error: missing field `players`"},
        {msg("set_phones", R"(,"players":{})"), "error: invalid type: map, expected a sequence"},
        {msg("set_phones", R"(,"players":[)" + p + R"(,"x"])"), "error: UUID parsing failed: invalid character: found `x` at 1"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the input is printed because the cases
    // have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
}

// Covers seats, controller binding and controller data. An occupant is a tagged value inside the
// message, with `kind` as its tag, and it may be given as an object or as an array. The tag may be
// a name or a position: 1 reads as `remote` and 2 as `ai`, while 4 is refused because only 0 to 3
// exist. Whatever form came in, the output is an object with the name.
TEST(PartyCommandMessages, SeatsAndControllers) {
    // The axes include both ends of the signed 16-bit range. The text is already in written form,
    // so the same string serves as input and as expected output, for clients and for the server.
    const std::string pad = R"({"controller":"ordinal:0","axes":[0,-32768,32767,1,2,3],"buttons":4097})";
    // `kind` may follow the other fields of an occupant, and unknown keys before it are skipped.
    // An empty array counts as a missing `kind`, whereas ["local"] has its tag and fails on the
    // length instead. The variants without fields accept no further element, not even null. For
    // controller_input, a lone "ordinal:1" in the array is read as the session and fails as a
    // UUID, so null has to hold that place. The rumble cases put seat, weak and ms at their
    // largest values, then go one past the limit for weak and ms.
    const Case cases[] = {
        {msg("assign_seat", R"(,"seat":2,"occupant":{"kind":"ai"})"), msg("assign_seat", R"(,"seat":2,"occupant":{"kind":"ai"})")},
        {R"({"occupant":{"x":[1],"kind":"empty"},"type":"assign_seat","seat":0})",
         msg("assign_seat", R"(,"seat":0,"occupant":{"kind":"empty"})")},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"local","player_id":)" + p + "}"),
         msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"local","player_id":)" + p + "}")},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"player_id":)" + p + R"(,"kind":"remote"})"),
         msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"remote","player_id":)" + p + "}")},
        {R"(["assign_seat",1,["ai"]])", msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"ai"})")},
        {R"(["assign_seat",1,["ai",null]])", "error: invalid length 1, expected 0 elements in sequence"},
        {R"(["assign_seat",1,[1,)" + p + "]]", msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"remote","player_id":)" + p + "}")},
        {R"(["assign_seat",1,["local"]])", "error: invalid length 0, expected struct variant SeatOccupant::Local with 1 element"},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"ai","kind":"empty"})"), "error: duplicate field `kind`"},
        {msg("assign_seat", R"(,"seat":1,"occupant":[])"), "error: missing field `kind`"},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"local"})"), "error: missing field `player_id`"},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"player_id":)" + p + "}"), "error: missing field `kind`"},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"bot"})"),
         "error: unknown variant `bot`, expected one of `local`, `remote`, `ai`, `empty`"},
        {msg("assign_seat", R"(,"seat":1,"occupant":"ai")"),
         "error: invalid type: string \"ai\", expected internally tagged enum SeatOccupant"},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":2})"), msg("assign_seat", R"(,"seat":1,"occupant":{"kind":"ai"})")},
        {msg("assign_seat", R"(,"seat":1,"occupant":{"kind":4})"), "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {msg("assign_seat", R"(,"seat":256,"occupant":{"kind":"ai"})"), "error: invalid value: integer `256`, expected u8"},
        {msg("assign_seat", R"(,"seat":1.0,"occupant":{"kind":"ai"})"), "error: invalid type: floating point `1.0`, expected u8"},
        {msg("swap_seats", R"(,"a":0,"b":3)"), msg("swap_seats", R"(,"a":0,"b":3)")},
        {msg("swap_seats", R"(,"a":0)"), "error: missing field `b`"},
        {R"(["swap_seats",1,2,3])", "error: invalid length 3, expected 2 elements in sequence"},
        {msg("bind_controller", R"(,"player_id":)" + p + R"(,"controller":"ordinal:3")"),
         msg("bind_controller", R"(,"player_id":)" + p + R"(,"controller":"ordinal:3")")},
        {msg("bind_controller", R"(,"player_id":)" + p + R"(,"controller":3)"), "error: invalid type: integer `3`, expected a string"},
        // controller_input: the session may be none, and is then written as null
        {msg("controller_input", R"(,"controller":"ordinal:1")"), msg("controller_input", R"(,"session":null,"controller":"ordinal:1")")},
        {msg("controller_input", R"(,"session":null,"controller":"ordinal:1")"),
         msg("controller_input", R"(,"session":null,"controller":"ordinal:1")")},
        {msg("controller_input", R"(,"session":)" + s + R"(,"controller":"ordinal:1")"),
         msg("controller_input", R"(,"session":)" + s + R"(,"controller":"ordinal:1")")},
        {R"(["controller_input"])", "error: invalid length 1, expected struct variant ClientMessage::ControllerInput with 2 elements"},
        {R"(["controller_input",null])", "error: invalid length 1, expected struct variant ClientMessage::ControllerInput with 2 elements"},
        {R"(["controller_input","ordinal:1"])", "error: UUID parsing failed: invalid character: found `o` at 1"},
        {R"(["controller_input",null,"ordinal:1"])", msg("controller_input", R"(,"session":null,"controller":"ordinal:1")")},
        // rumble
        {msg("rumble", R"(,"session":)" + s + R"(,"seat":255,"weak":65535,"strong":0,"ms":4294967295)"),
         msg("rumble", R"(,"session":)" + s + R"(,"seat":255,"weak":65535,"strong":0,"ms":4294967295)")},
        {msg("rumble", R"(,"session":)" + s + R"(,"seat":0,"weak":65536,"strong":0,"ms":1)"),
         "error: invalid value: integer `65536`, expected u16"},
        {msg("rumble", R"(,"session":)" + s + R"(,"seat":0,"weak":1,"strong":0,"ms":4294967296)"),
         "error: invalid value: integer `4294967296`, expected u32"},
        {msg("rumble", R"(,"session":)" + s + R"(,"seat":0,"weak":1,"strong":0)"), "error: missing field `ms`"},
        {R"(["rumble",)" + s + ",0,1,1]", "error: invalid length 4, expected struct variant ClientMessage::Rumble with 5 elements"},
        // a frame reads from a client so that it can be refused by name
        {msg("controller_frame", R"(,"controllers":[])"), msg("controller_frame", R"(,"controllers":[])")},
        {msg("controller_frame", R"(,"controllers":[)" + pad + "]"), msg("controller_frame", R"(,"controllers":[)" + pad + "]")},
        {msg("controller_frame"), "error: missing field `controllers`"},
        {msg("controller_frame", R"(,"controllers":{})"), "error: invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;

    // The frame texts are those of the client cases, but go through the server parser, so the
    // length error names ServerMessage. The `prepare` cases put occupants two levels down, inside
    // the list of seats: {"kind":1} with a player id comes back as `remote`, the array [3] as
    // `empty`, and 4 is out of range just as it is directly inside assign_seat.
    const Case server_cases[] = {
        {msg("controller_frame", R"(,"controllers":[])"), msg("controller_frame", R"(,"controllers":[])")},
        {msg("controller_frame", R"(,"controllers":[)" + pad + "]"), msg("controller_frame", R"(,"controllers":[)" + pad + "]")},
        {msg("controller_frame"), "error: missing field `controllers`"},
        {R"(["controller_frame"])", "error: invalid length 0, expected struct variant ServerMessage::ControllerFrame with 1 element"},
        // inside a message body an occupant's tag may be its position, in either form
        {msg("prepare", R"(,"session":)" + s + R"(,"game":"quiz","seats":[{"index":3,"occupant":{"kind":1,"player_id":)" + p +
                            R"(}},{"index":4,"occupant":[3]}],"players":[])"),
         msg("prepare", R"(,"session":)" + s + R"(,"game":"quiz","seats":[{"index":3,"occupant":{"kind":"remote","player_id":)" + p +
                            R"(}},{"index":4,"occupant":{"kind":"empty"}}],"players":[])")},
        {msg("prepare", R"(,"session":)" + s + R"(,"game":"quiz","seats":[{"index":3,"occupant":{"kind":4}}],"players":[])"),
         "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
    };
    // Uses server_outcome, since `prepare` is read here as a server message; the expected strings
    // follow the same rules as above.
    for (const auto& c : server_cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

// Covers the playlist edits, votes and media keys. The edits carry the playlist the sender
// expects, as a nested object with defaults of its own. Reading does not compare the indices with
// it: a move from 5 to 7 on an empty list is accepted as a message, so a range check cannot be
// left to the parser.
TEST(PartyCommandMessages, PlaylistVoteAndMedia) {
    // Holds both keys that an entry needs here; the case with `game` alone fails on the missing
    // `title`.
    const std::string entry = R"({"game":"quiz","title":"Quiz"})";
    // Complete, with `current` and `queued` both given, so it comes back unchanged. When they are
    // left out, the two behave differently: {"entries":[]} is written back with "queued":0 but
    // without `current`.
    const std::string expected = R"({"entries":[)" + entry + R"(],"current":0,"queued":0})";
    // Numbers follow two rules. `current` accepts 2.0, writes it as 2 and refuses 1.5, while
    // `from` is a plain index and refuses even 2.0. Vote options are matched by exact name, so
    // "Skip" fails, and unlike an occupant's tag they cannot be given as a position. In the
    // one-key object the name is checked before the value: {"nope":true} reports the unknown name,
    // {"skip":true} the value. No key and two keys give the same error. `first` must be a real
    // boolean, and 1 is refused in the object and in the array.
    const Case cases[] = {
        {msg("set_playlist", R"(,"entries":[])"), msg("set_playlist", R"(,"entries":[])")},
        {msg("set_playlist", R"(,"entries":[)" + entry + "]"), msg("set_playlist", R"(,"entries":[)" + entry + "]")},
        {msg("set_playlist", R"(,"entries":null)"), "error: invalid type: null, expected a sequence"},
        {msg("set_playlist", R"(,"entries":[{"game":"quiz"}])"), "error: missing field `title`"},
        {msg("move_playlist_entry", R"(,"expected":)" + expected + R"(,"from":0,"to":3)"),
         msg("move_playlist_entry", R"(,"expected":)" + expected + R"(,"from":0,"to":3)")},
        {msg("move_playlist_entry", R"(,"expected":{"entries":[]},"from":5,"to":7)"),
         msg("move_playlist_entry", R"(,"expected":{"entries":[],"queued":0},"from":5,"to":7)")},
        {msg("move_playlist_entry", R"(,"expected":{"entries":[],"current":2.0},"from":2,"to":1)"),
         msg("move_playlist_entry", R"(,"expected":{"entries":[],"current":2,"queued":0},"from":2,"to":1)")},
        {msg("move_playlist_entry", R"(,"expected":{"entries":[]},"from":2.0,"to":1)"),
         "error: invalid type: floating point `2.0`, expected usize"},
        {msg("move_playlist_entry", R"(,"expected":{"entries":[]},"from":-1,"to":1)"),
         "error: invalid value: integer `-1`, expected usize"},
        {msg("move_playlist_entry", R"(,"from":1,"to":2)"), "error: missing field `expected`"},
        {msg("move_playlist_entry", R"(,"expected":{"entries":[],"current":1.5},"from":1,"to":2)"),
         "error: expected a whole number, got 1.5"},
        {msg("set_playlist", R"(,"entries":["quiz"])"), "error: invalid type: string \"quiz\", expected struct PlaylistEntry"},
        {msg("move_playlist_entry", R"(,"expected":"x","from":1,"to":2)"),
         "error: invalid type: string \"x\", expected struct PlaylistSnapshot"},
        {R"(["move_playlist_entry",{"entries":[]},1])",
         "error: invalid length 2, expected struct variant ClientMessage::MovePlaylistEntry with 3 elements"},
        {msg("remove_playlist_entry", R"(,"expected":{"entries":[]},"index":0,"from":9)"),
         msg("remove_playlist_entry", R"(,"expected":{"entries":[],"queued":0},"index":0)")},
        {msg("remove_playlist_entry", R"(,"expected":{"entries":[]})"), "error: missing field `index`"},
        {msg("play_next", R"(,"game":"quiz")"), msg("play_next", R"(,"game":"quiz")")},
        {msg("queue_next", R"(,"game":"quiz")"), msg("queue_next", R"(,"game":"quiz")")},
        {R"(["play_next"])", "error: invalid length 0, expected struct variant ClientMessage::PlayNext with 1 element"},
        {R"(["queue_next"])", "error: invalid length 0, expected struct variant ClientMessage::QueueNext with 1 element"},
        {msg("play_next", R"(,"game":1)"), "error: invalid type: integer `1`, expected a string"},
        {msg("queue_game", R"(,"game":"quiz")"), "error: missing field `first`"},
        {R"(["queue_game","quiz"])", "error: invalid length 1, expected struct variant ClientMessage::QueueGame with 2 elements"},
        {R"(["queue_game","quiz",true])", msg("queue_game", R"(,"game":"quiz","first":true)")},
        {R"(["queue_game","quiz",true,1])", "error: invalid length 3, expected 2 elements in sequence"},
        {msg("queue_game", R"(,"game":"quiz","first":1)"), "error: invalid type: integer `1`, expected a boolean"},
        {R"(["queue_game","quiz",1])", "error: invalid type: integer `1`, expected a boolean"},
        // vote options and media actions: a name, or a one-key object holding null or {}
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":"skip")"), msg("vote", R"(,"player_id":)" + p + R"(,"option":"skip")")},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{"skip":null})"), msg("vote", R"(,"player_id":)" + p + R"(,"option":"skip")")},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{"skip":{}})"), msg("vote", R"(,"player_id":)" + p + R"(,"option":"skip")")},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{"skip":true})"), "error: invalid type: boolean `true`, expected unit"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{"nope":true})"),
         "error: unknown variant `nope`, expected one of `replay`, `skip`, `next_game`, `quit`"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{})"), "error: invalid value: map, expected map with a single key"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":{"skip":null,"quit":null})"),
         "error: invalid value: map, expected map with a single key"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":"Skip")"),
         "error: unknown variant `Skip`, expected one of `replay`, `skip`, `next_game`, `quit`"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":1)"), "error: invalid type: integer `1`, expected string or map"},
        {msg("vote", R"(,"player_id":)" + p + R"(,"option":null)"), "error: invalid type: null, expected string or map"},
        {R"(["vote",")" + std::string("A1A2A3A4-B1B2-C1C2-D1D2-D3D4D5D6D7D8") + R"(","quit"])",
         msg("vote", R"(,"player_id":)" + p + R"(,"option":"quit")")},
        {msg("media_control", R"(,"action":"next_track")"), msg("media_control", R"(,"action":"next_track")")},
        {msg("media_control", R"(,"action":"pause")"),
         "error: unknown variant `pause`, expected one of `play_pause`, `next_track`, `previous_track`, `resume`"},
        {R"(["media_control"])", "error: invalid length 0, expected struct variant ClientMessage::MediaControl with 1 element"},
    };
    // Each case is parsed on its own, so cases can be added, removed or reordered freely within
    // the list.
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
}
