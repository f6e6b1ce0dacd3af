/*
 * Pins down the JSON form of the messages a client sends about its connection, its session and the
 * lobby. Most tests feed text through client_outcome and compare one string, which is either the
 * message written back in its standard form or the error text. Reading is looser than writing:
 * messages may arrive as objects in any field order or as arrays led by the tag, but they leave as
 * objects in a fixed order. The last test starts from message values and goes the other way.
 */
#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// The outcome is the expected JSON, or the reader's message after "error: ". These errors carry no
// line or column, unlike those of the lobby file readers.
struct Case {
    std::string text;
    std::string outcome;
};

// A session id as written, and the same id in the other text forms a reader takes.
const std::string S = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Has to stay below S: globals in one file are initialised from top to bottom, and this one copies
// S. The quotes make it a complete JSON string that can be pasted into object and array texts
// alike.
const std::string q = "\"" + S + "\"";

// The rest is inserted as it stands before the closing brace, so it must bring its own leading
// comma, as in ,"percent":40. Type, then session, then the other fields is also the order the
// writer uses, which lets the result serve as input and as expected output.
std::string with_session(std::string_view tag, std::string_view rest = "") {
    return R"({"type":")" + std::string(tag) + R"(","session":)" + q + std::string(rest) + "}";
}

// Fields stand in written order because this text is also compared with output. The array form of
// a sample lists its values in the same order, so moving a field here means moving it there.
const std::string sample =
    R"({"frames":600,"elapsed_us":10000000,"slow_frames":3,"max_frame_us":40000,"cpu":"c","gpu":"g","os":"o",)"
    R"("memory_mib":512,"width":1920,"height":1080})";

}  // namespace

// Only the role is required. A null game or token reads as absent and is left out on writing, and
// unknown fields are dropped. Reading stops at the first problem: a bogus role followed by a
// second role reports the unknown variant, not the duplicate.
TEST(ConnectionMessages, Hello) {
    // Lengths in array errors leave out the tag, so a lone "hello" has length 0. A missing game
    // must be held open with null when a token follows, since position alone tells the two apart.
    const Case cases[] = {
        {R"({"type":"hello","role":"overlay"})", R"({"type":"hello","role":"overlay"})"},
        {R"({"type":"hello","role":"overlay","game":null,"token":null})", R"({"type":"hello","role":"overlay"})"},
        {R"({"token":"t0k","game":"quiz","role":"game","type":"hello"})",
         R"({"type":"hello","role":"game","game":"quiz","token":"t0k"})"},
        {R"({"type":"hello","role":"lobby","game":"party-lobby"})",
         R"({"type":"hello","role":"lobby","game":"party-lobby"})"},
        {R"({"type":"hello","role":{"overlay":null}})", R"({"type":"hello","role":"overlay"})"},
        {R"({"type":"hello","role":"game","extra":[1,2]})", R"({"type":"hello","role":"game"})"},
        {R"({"type":"hello","game":"quiz"})", "error: missing field `role`"},
        {R"({"type":"hello"})", "error: missing field `role`"},
        {R"({"type":"hello","role":"Game"})", "error: unknown variant `Game`, expected one of `game`, `lobby`, `overlay`"},
        {R"({"type":"hello","role":5})", "error: invalid type: integer `5`, expected string or map"},
        {R"({"type":"hello","role":"game","game":7})", "error: invalid type: integer `7`, expected a string"},
        {R"({"type":"hello","role":"game","role":"lobby"})", "error: duplicate field `role`"},
        {R"({"type":"hello","role":"bogus","role":"lobby"})", "error: unknown variant `bogus`, expected one of `game`, `lobby`, `overlay`"},
        // array form: role, game id, token; the last two may be left off
        {R"(["hello","game"])", R"({"type":"hello","role":"game"})"},
        {R"(["hello","lobby","party-lobby"])", R"({"type":"hello","role":"lobby","game":"party-lobby"})"},
        {R"(["hello","game","quiz","t0k"])", R"({"type":"hello","role":"game","game":"quiz","token":"t0k"})"},
        {R"(["hello","game",null,"t0k"])", R"({"type":"hello","role":"game","token":"t0k"})"},
        {R"(["hello"])", "error: invalid length 0, expected struct variant ClientMessage::Hello with 3 elements"},
        {R"(["hello","game","quiz","t0k","x"])", "error: invalid length 4, expected 3 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
}

// These messages all carry a session id. When several required fields are missing, the session is
// the one reported, as with a participation message that holds nothing but its type.
TEST(ConnectionMessages, SessionReports) {
    // Too few and too many array elements give different errors: the first names the message and
    // its full field count, the second just the count. Progress asks for 3 elements in its error
    // yet accepts 2, because the label may be left off. The percent is limited by its type, not by
    // meaning, so 255 is accepted and 256 is not, and 40.0 is refused although it is whole.
    const Case cases[] = {
        // participation
        {with_session("participation", R"(,"instant_join":true)"), with_session("participation", R"(,"instant_join":true)")},
        {R"({"instant_join":false,"type":"participation","session":)" + q + "}",
         with_session("participation", R"(,"instant_join":false)")},
        {with_session("participation"), "error: missing field `instant_join`"},
        {R"({"type":"participation","instant_join":true})", "error: missing field `session`"},
        {R"({"type":"participation"})", "error: missing field `session`"},
        {with_session("participation", R"(,"instant_join":"yes")"),
         "error: invalid type: string \"yes\", expected a boolean"},
        {R"(["participation",)" + q + ",true]", with_session("participation", R"(,"instant_join":true)")},
        {R"(["participation",)" + q + "]",
         "error: invalid length 1, expected struct variant ClientMessage::Participation with 2 elements"},
        // ready and finished
        {with_session("ready"), with_session("ready")},
        {with_session("ready", R"(,"game":"quiz")"), with_session("ready")},
        {R"(["finished",)" + q + "]", with_session("finished")},
        {R"(["ready"])", "error: invalid length 0, expected struct variant ClientMessage::Ready with 1 element"},
        {R"(["finished",)" + q + "," + q + "]", "error: invalid length 2, expected 1 element in sequence"},
        {R"({"type":"ready","session":5})", "error: invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"type":"ready","session":"not-a-uuid"})", "error: UUID parsing failed: invalid character: found `n` at 1"},
        // the other UUID text forms read and are written in the hyphenated lower-case form
        {R"({"type":"ready","session":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", with_session("ready")},
        {R"({"type":"ready","session":"67e5504410b1426f9247bb680e5fe0c8"})", with_session("ready")},
        {R"({"type":"ready","session":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", with_session("ready")},
        {R"({"type":"ready","session":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", with_session("ready")},
        // progress
        {with_session("progress", R"(,"percent":100)"), with_session("progress", R"(,"percent":100)")},
        {with_session("progress", R"(,"percent":255,"label":"shaders")"),
         with_session("progress", R"(,"percent":255,"label":"shaders")")},
        {with_session("progress", R"(,"label":null,"percent":0)"), with_session("progress", R"(,"percent":0)")},
        {with_session("progress", R"(,"percent":256)"), "error: invalid value: integer `256`, expected u8"},
        {with_session("progress", R"(,"percent":-1)"), "error: invalid value: integer `-1`, expected u8"},
        {with_session("progress", R"(,"percent":40.0)"), "error: invalid type: floating point `40.0`, expected u8"},
        {with_session("progress"), "error: missing field `percent`"},
        {R"(["progress",)" + q + ",40]", with_session("progress", R"(,"percent":40)")},
        {R"(["progress",)" + q + R"(,40,"maps"])", with_session("progress", R"(,"percent":40,"label":"maps")")},
        {R"(["progress",)" + q + "]",
         "error: invalid length 1, expected struct variant ClientMessage::Progress with 3 elements"},
        {R"(["progress"])", "error: invalid length 0, expected struct variant ClientMessage::Progress with 3 elements"},
        {R"(["progress",)" + q + R"(,40,"maps",1])", "error: invalid length 4, expected 3 elements in sequence"},
        // performance
        {with_session("performance", R"(,"sample":)" + sample), with_session("performance", R"(,"sample":)" + sample)},
        {with_session("performance"), "error: missing field `sample`"},
        {with_session("performance", R"(,"sample":[600,10000000,3,40000,"c","g","o",512,1920,1080])"),
         with_session("performance", R"(,"sample":)" + sample)},
        {with_session("performance", R"(,"sample":"fast")"),
         "error: invalid type: string \"fast\", expected struct PerformanceSample"},
        {R"(["performance",)" + q + "]",
         "error: invalid length 1, expected struct variant ClientMessage::Performance with 2 elements"},
        // room log: text escaped as it is written
        {with_session("room_log", R"(,"text":"Ann won \"round\" 2\n")"),
         with_session("room_log", R"(,"text":"Ann won \"round\" 2\n")")},
        {R"({"type":"room_log","text":"x"})", "error: missing field `session`"},
        {R"(["room_log",)" + q + "]",
         "error: invalid length 1, expected struct variant ClientMessage::RoomLog with 2 elements"},
        {with_session("room_log", R"(,"text":null)"), "error: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
}

// Most of these messages are a bare tag. In object form extra fields are dropped unread, so a
// session of "x" does no harm even though it is not a valid id. The array form is strict and
// refuses any element after the tag. An empty lobby name passes, so the reader does not judge
// names.
TEST(ConnectionMessages, LobbyLifeAndSessionCommands) {
    const Case cases[] = {
        {R"({"type":"switch_lobby","lobby":"retro-lobby"})", R"({"type":"switch_lobby","lobby":"retro-lobby"})"},
        {R"({"type":"switch_lobby","lobby":""})", R"({"type":"switch_lobby","lobby":""})"},
        {R"({"type":"next","session":"x"})", R"({"type":"next"})"},
        {R"(["next","x"])", "error: invalid length 1, expected 0 elements in sequence"},
        {R"(["request_start"])", R"({"type":"request_start"})"},
        {R"({"type":"request_overlay","session":)" + q + "}", R"({"type":"request_overlay"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_outcome(c.text), c.outcome) << "input: " << c.text;
    // Both spellings of each tag must lead to the same object text. A new message without fields
    // belongs in this list.
    for (std::string_view tag : {"lobby_ready", "quit_party", "retry_lobby", "apply_update", "next", "pause", "resume",
                                 "open_overlay", "close_overlay", "request_overlay", "request_start"}) {
        const std::string only_tag = R"({"type":")" + std::string(tag) + R"("})";
        EXPECT_EQ(client_outcome(only_tag), only_tag);
        EXPECT_EQ(client_outcome(R"([")" + std::string(tag) + R"("])"), only_tag);
        // Even an empty object counts as an element, so the length is 1 where 0 is expected.
        EXPECT_EQ(client_outcome(R"([")" + std::string(tag) + R"(",{}])"),
                  "error: invalid length 1, expected 0 elements in sequence")
            << tag;
    }
}

// Starts from message values, so it can tell apart states that input text might blur, and then
// reads each text back to show that nothing was lost on the way.
TEST(ConnectionMessages, Writing) {
    // Dereferenced without a check, so S must remain a valid UUID.
    const SessionId session = *velvary::json::Uuid::parse(S);
    struct Written {
        ClientMessage message;
        std::string text;
    };
    // An absent optional and an empty one differ: a label given as {} is left out, while "" is
    // written as "label":"". A token can be written without a game. A default sample still writes
    // every field, zeros and empty strings included, because a sample has no optional fields here.
    const Written cases[] = {
        {client::Hello{ClientRole::overlay, {}, {}}, R"({"type":"hello","role":"overlay"})"},
        {client::Hello{ClientRole::game, "quiz", "t"}, R"({"type":"hello","role":"game","game":"quiz","token":"t"})"},
        {client::Hello{ClientRole::lobby, {}, "t"}, R"({"type":"hello","role":"lobby","token":"t"})"},
        {client::Progress{session, 255, {}}, with_session("progress", R"(,"percent":255)")},
        {client::Progress{session, 0, ""}, with_session("progress", R"(,"percent":0,"label":"")")},
        {client::Participation{session, false}, with_session("participation", R"(,"instant_join":false)")},
        {client::RoomLog{session, "tab\there \x01"}, with_session("room_log", R"(,"text":"tab\there \u0001")")},
        {client::Performance{session, {}},
         with_session("performance",
                      R"(,"sample":{"frames":0,"elapsed_us":0,"slow_frames":0,"max_frame_us":0,"cpu":"","gpu":"","os":"",)"
                      R"("memory_mib":0,"width":0,"height":0})")},
        {client::SwitchLobby{"a\"b"}, R"({"type":"switch_lobby","lobby":"a\"b"})"},
        {client::Next{}, R"({"type":"next"})"},
        {client::Pause{}, R"({"type":"pause"})"},
        {client::RequestStart{}, R"({"type":"request_start"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_message_to_json(c.message), c.text);
        auto back = parse_client_message(c.text);
        // Stops the test on a failed read, because the next line dereferences the result.
        ASSERT_TRUE(back) << c.text << ": " << back.error().text();
        EXPECT_EQ(*back, c.message) << c.text;
    }
}
