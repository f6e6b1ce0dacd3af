/*
 * Checks that server messages carrying party, session, lobby-focus and error data read and write
 * as exact text. Two tests run tables of input through server_outcome, which parses a text, writes
 * the message, reads that back and compares, so an expected value is either the written form or
 * the error text. Another test starts from messages built in code and checks writer and reader
 * separately, and the last sends a fully populated snapshot through. The JSON pieces at the top
 * are shared by inputs and expected texts, so an edit to one changes both sides of many rows.
 */
#include "messages_test_support.hpp"
#include "party_samples.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velvary::protocol;
using namespace velvary::protocol::testing;

namespace {

// The outcome is compared character for character, so key order, defaults filled in by the writer
// and the wording of errors are all part of the expectation.
struct Case {
    std::string text;
    std::string outcome;
};

// Kept without quotes because Uuid::parse takes it bare, while q adds the quotes needed inside
// JSON. S must stay above q: these strings are initialised in order of definition.
const std::string S = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string q = "\"" + S + "\"";
// Copied into a std::string so that it can be joined to literals with +. It must equal what a
// default-built snapshot writes, since the Writing test pairs {} with it.
const std::string P = std::string(empty_party);
const std::string player = R"({"id":"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8","name":"Ann","profile_key":"k"})";
const std::string seat = R"({"index":0,"occupant":{"kind":"local","player_id":"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8"}})";
const std::string presence = R"({"player_id":"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8","state":"sleeping"})";

// The rest is pasted in just before the closing brace, so it must be empty or begin with a comma:
// ,"godot_sdk":7 lands directly after the party object.
std::string welcome(std::string_view rest = "") {
    return R"({"type":"welcome","protocol_version":1,"party":)" + P + std::string(rest) + "}";
}

// Puts session right after the tag, where the writer puts it too, so one call can serve as both
// the input and the expected text.
std::string with_session(std::string_view tag, std::string_view rest = "") {
    return R"({"type":")" + std::string(tag) + R"(","session":)" + q + std::string(rest) + "}";
}

}  // namespace

// Pins down how the two optional welcome fields differ. A missing godot_sdk reads as 0 and is
// written back as 0, and null there is an error; a missing or null store_agent is left out of the
// written text. The upper bound is tested on both sides: 4294967295 fits u32 and 4294967296 is
// refused.
TEST(PartyViewMessages, WelcomeAndPartyState) {
    // With several fields missing, the first in declared order is named, so a bare welcome
    // complains about protocol_version and not party. In array form the tag is not counted:
    // ["welcome",1] has length 1. An empty array as the party reports length 3, not 0, because the
    // positions before the first required field may be absent.
    const Case cases[] = {
        {welcome(), welcome(R"(,"godot_sdk":0)")},
        {welcome(R"(,"godot_sdk":7,"store_agent":"agent-7")"), welcome(R"(,"godot_sdk":7,"store_agent":"agent-7")")},
        {welcome(R"(,"godot_sdk":7,"store_agent":null)"), welcome(R"(,"godot_sdk":7)")},
        {R"({"party":)" + P + R"(,"store_agent":"a","type":"welcome","protocol_version":1})",
         welcome(R"(,"godot_sdk":0,"store_agent":"a")")},
        {welcome(R"(,"godot_sdk":null)"), "error: invalid type: null, expected u32"},
        {welcome(R"(,"godot_sdk":4294967295)"), welcome(R"(,"godot_sdk":4294967295)")},
        {welcome(R"(,"godot_sdk":4294967296)"), "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"welcome","party":)" + P + "}", "error: missing field `protocol_version`"},
        {R"({"type":"welcome","protocol_version":1})", "error: missing field `party`"},
        {R"({"type":"welcome"})", "error: missing field `protocol_version`"},
        {welcome(R"(,"party":)" + P), "error: duplicate field `party`"},
        {R"({"type":"welcome","protocol_version":1,"party":[]})",
         "error: invalid length 3, expected struct PartySnapshot with 25 elements"},
        {R"({"type":"welcome","protocol_version":1,"party":"p"})",
         "error: invalid type: string \"p\", expected struct PartySnapshot"},
        {R"({"type":"welcome","protocol_version":-1,"party":)" + P + "}",
         "error: invalid value: integer `-1`, expected u32"},
        // array form: two to four elements
        {R"(["welcome",1,)" + P + "]", welcome(R"(,"godot_sdk":0)")},
        {R"(["welcome",1,)" + P + ",7]", welcome(R"(,"godot_sdk":7)")},
        {R"(["welcome",1,)" + P + R"(,7,"agent"])", welcome(R"(,"godot_sdk":7,"store_agent":"agent")")},
        {R"(["welcome",1])", "error: invalid length 1, expected struct variant ServerMessage::Welcome with 4 elements"},
        {R"(["welcome"])", "error: invalid length 0, expected struct variant ServerMessage::Welcome with 4 elements"},
        {R"(["welcome",1,)" + P + R"(,7,"agent",0])", "error: invalid length 5, expected 4 elements in sequence"},
        // party_state
        {R"({"type":"party_state","party":)" + P + "}", R"({"type":"party_state","party":)" + P + "}"},
        {R"(["party_state",)" + P + "]", R"({"type":"party_state","party":)" + P + "}"},
        {R"({"type":"party_state"})", "error: missing field `party`"},
        {R"(["party_state"])",
         "error: invalid length 0, expected struct variant ServerMessage::PartyState with 1 element"},
        {R"(["party_state",)" + P + "," + P + "]", "error: invalid length 2, expected 1 element in sequence"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed input identifies the
    // row that failed.
    for (const auto& c : cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

TEST(PartyViewMessages, SessionCommands) {
    // Starts with a comma and holds seats before players, the order in which both prepare and
    // party_updated write them, so it can be spliced into either.
    const std::string lists = R"(,"seats":[)" + seat + R"(],"players":[)" + player + "]";
    // An error inside a nested record comes out as it is, without a path: a seat lacking its
    // occupant gives just the missing field message. Unknown keys are dropped, which is why start
    // with a game is expected back without it. The position in a UUID error counts from 1, so x as
    // the first character is found at 1.
    const Case cases[] = {
        // prepare
        {with_session("prepare", R"(,"game":"quiz")" + lists), with_session("prepare", R"(,"game":"quiz")" + lists)},
        {with_session("prepare", R"(,"game":"any text at all","seats":[],"players":[])"),
         with_session("prepare", R"(,"game":"any text at all","seats":[],"players":[])")},
        {with_session("prepare"), "error: missing field `game`"},
        {with_session("prepare", R"(,"seats":[])"), "error: missing field `game`"},
        {with_session("prepare", R"(,"game":"quiz","seats":[])"), "error: missing field `players`"},
        {with_session("prepare", R"(,"game":"quiz","seats":{},"players":[])"),
         "error: invalid type: map, expected a sequence"},
        {with_session("prepare", R"(,"game":"quiz","seats":[{"index":0}],"players":[])"),
         "error: missing field `occupant`"},
        {R"(["prepare",)" + q + R"(,"quiz",[]])",
         "error: invalid length 3, expected struct variant ServerMessage::Prepare with 4 elements"},
        {R"(["prepare",)" + q + R"(,"quiz",[],[]])", with_session("prepare", R"(,"game":"quiz","seats":[],"players":[])")},
        // party_updated and players_updated
        {with_session("party_updated", lists + R"(,"presence":[)" + presence + "]"),
         with_session("party_updated", lists + R"(,"presence":[)" + presence + "]")},
        {with_session("party_updated", R"(,"seats":[],"players":[],"presence":[])"),
         with_session("party_updated", R"(,"seats":[],"players":[],"presence":[])")},
        {with_session("party_updated", R"(,"seats":[],"players":[])"), "error: missing field `presence`"},
        {with_session("players_updated", R"(,"players":[])"), with_session("players_updated", R"(,"players":[])")},
        {with_session("players_updated", R"(,"players":[)" + player + "]"),
         with_session("players_updated", R"(,"players":[)" + player + "]")},
        {with_session("players_updated", R"(,"players":null)"), "error: invalid type: null, expected a sequence"},
        {R"(["players_updated",)" + q + "]",
         "error: invalid length 1, expected struct variant ServerMessage::PlayersUpdated with 2 elements"},
        // start, pause, resume, dispose
        {with_session("start", R"(,"game":"quiz")"), with_session("start")},
        {R"(["pause",)" + q + "]", with_session("pause")},
        {with_session("resume"), with_session("resume")},
        {with_session("dispose"), with_session("dispose")},
        {R"({"type":"dispose"})", "error: missing field `session`"},
        {R"({"type":"start","session":"x"})", "error: UUID parsing failed: invalid character: found `x` at 1"},
        {R"(["resume"])", "error: invalid length 0, expected struct variant ServerMessage::Resume with 1 element"},
        {R"(["dispose",)" + q + ",1]", "error: invalid length 2, expected 1 element in sequence"},
        // lobby focus and error
        {R"({"type":"lobby_focus","active":false})", R"({"type":"lobby_focus","active":false})"},
        {R"(["lobby_focus",true])", R"({"type":"lobby_focus","active":true})"},
        {R"({"type":"lobby_focus","active":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"type":"lobby_focus"})", "error: missing field `active`"},
        {R"({"type":"error","message":"bad message: missing field `player_id`"})",
         R"({"type":"error","message":"bad message: missing field `player_id`"})"},
        {R"({"type":"error","message":7})", "error: invalid type: integer `7`, expected a string"},
        {R"(["error"])", "error: invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_outcome(c.text), c.outcome) << "input: " << c.text;
}

// Builds messages directly, so a writer fault shows up even if the reader would make up for it.
TEST(PartyViewMessages, Writing) {
    // Dereferenced without a check, which relies on S being a well-formed UUID.
    const SessionId session = *velvary::json::Uuid::parse(S);
    // Fields not set here keep their defaults and must stay out of the written text, because the
    // player sample has just these three keys.
    Player ann;
    ann.id = *velvary::json::Uuid::parse("a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8");
    ann.name = "Ann";
    ann.profile_key = "k";
    struct Written {
        ServerMessage message;
        std::string text;
    };
    // The braces fill members by position, so reordering or inserting a member in one of these
    // structs changes what a row means. In the first row 7 is godot_sdk and the final {} is an
    // absent store_agent.
    const Written cases[] = {
        {server::Welcome{1, {}, 7, {}}, welcome(R"(,"godot_sdk":7)")},
        {server::Welcome{1, {}, 0, "agent"}, welcome(R"(,"godot_sdk":0,"store_agent":"agent")")},
        {server::PartyState{{}}, R"({"type":"party_state","party":)" + P + "}"},
        {server::Prepare{session, "quiz", {}, {}}, with_session("prepare", R"(,"game":"quiz","seats":[],"players":[])")},
        {server::PartyUpdated{session, {}, {ann}, {}},
         with_session("party_updated", R"(,"seats":[],"players":[)" + player + R"(],"presence":[])")},
        {server::PlayersUpdated{session, {}}, with_session("players_updated", R"(,"players":[])")},
        {server::Start{session}, with_session("start")},
        {server::Pause{session}, with_session("pause")},
        {server::Resume{session}, with_session("resume")},
        {server::Dispose{session}, with_session("dispose")},
        {server::LobbyFocus{true}, R"({"type":"lobby_focus","active":true})"},
        {server::LobbyFocus{false}, R"({"type":"lobby_focus","active":false})"},
        {server::Error{"line\nbreak"}, R"({"type":"error","message":"line\nbreak"})"},
    };
    for (const auto& c : cases) {
        const std::string written = server_message_to_json(c.message);
        EXPECT_EQ(written, c.text);
        // A written message must stay on one line. The Error row holds a real newline, which has
        // to come out as a backslash and an n.
        EXPECT_EQ(written.find('\n'), std::string::npos) << written;
        // Reads the expected text, not the written one, so the reader is checked against the table
        // even when the writer got the row wrong.
        auto back = parse_server_message(c.text);
        // Must be an ASSERT: the next line dereferences the result, which holds no message after a
        // failure.
        ASSERT_TRUE(back) << c.text << ": " << back.error().text();
        EXPECT_EQ(*back, c.message) << c.text;
    }
}

TEST(PartyViewMessages, WholeSnapshotTravelsUnchanged) {
    // Every field of the snapshot present: the message neither drops nor reorders any.
    const std::string party = full_party_text;
    // The keys come in reverse, with the tag last, so the body has to be held until the type is
    // known. The output returns to declared order and gains the default godot_sdk.
    EXPECT_EQ(server_outcome(R"({"store_agent":"a","party":)" + party + R"(,"protocol_version":1,"type":"welcome"})"),
              R"({"type":"welcome","protocol_version":1,"party":)" + party + R"(,"godot_sdk":0,"store_agent":"a"})");
    EXPECT_EQ(server_outcome(R"(["party_state",)" + party + "]"), R"({"type":"party_state","party":)" + party + "}");
}
