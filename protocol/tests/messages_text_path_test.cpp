// Messages in object form are read straight from their text and fall back to
// the buffered reader on any refusal; on every text both must agree, value or
// error with its position. These are the texts where the two modes' rules
// differ (seat tags by index, unit variants as objects, records' array forms,
// flattened kinds, tags after the body, repeated tags) beside plain ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velvary/protocol/messages.hpp"

using namespace velvary::protocol;

namespace {

// A well-formed UUID, so rows that use it get past the id check and differ in what follows; the
// nope row covers a malformed one.
const std::string id = "96b391a3-5222-4412-96ed-ccf1b54977c1";

const std::vector<std::string> client_texts = {
    R"({"type":"hello","role":"overlay"})",
    R"({"role":"overlay","type":"hello"})",
    R"({"type":"rename_player","player_id":")" + id + R"(","name":"Guest 042"})",
    R"({"player_id":")" + id + R"(","name":"Guest","type":"rename_player"})",
    R"({"name":"A","type":"join_party","name":"B"})",
    R"({"type":"join_party","name":"A","name":"B"})",
    R"({"type":"join_party","name":"A","type":"join_party"})",
    R"({"name":"A","type":"join_party","type":"join_party"})",
    R"({"type":"set_playlist","entries":[{"game":"g","title":"t"},["h","u"]]})",
    R"({"type":"set_playlist","entries":[["g","t","x"]]})",
    R"({"type":"set_playlist","entries":[["g"]]})",
    R"({"type":"set_playlist","entries":[{"game":"g"}]})",
    R"({"type":"assign_seat","seat":1,"occupant":{"kind":"empty"}})",
    R"({"seat":1,"type":"assign_seat","occupant":{"kind":0}})",
    R"({"type":"assign_seat","seat":1,"occupant":["empty"]})",
    R"({"type":"assign_seat","seat":256,"occupant":{"kind":"empty"}})",
    R"({"type":"vote","player_id":")" + id + R"(","option":"skip"})",
    R"({"type":"vote","player_id":")" + id + R"(","option":{"skip":null}})",
    R"({"type":"vote","player_id":")" + id + R"(","option":{"skip":1}})",
    R"({"type":"declare_settings","settings":[{"key":"k","label":"L","type":"toggle","default":true}]})",
    R"({"type":"declare_settings","settings":[{"key":"k","label":"L","type":"choice","options":[]}]})",
    R"({"type":"set_setting","key":"k","value":{"b":1,"a":2}})",
    R"({"type":"set_setting","key":"k","value":9223372036854775808})",
    R"({"type":"pause","seat":5,"x":[1,2]})",
    R"({"x":[1,2,{"y":null}],"type":"pause"})",
    R"({"type":"pause","x":[1,2})",
    // Values under unknown keys are checked as the buffered reader checks them.
    R"({"type":"pause","x":1e400})",
    R"({"type":"pause","x":"\ud800"})",
    R"({"x":{"y":[1e400]},"type":"pause"})",
    R"({"type":"set_playlist","entries":[{"game":"g","title":"t","x":"\udc00"}]})",
    R"({"type":"leave_party","player_id":")" + id + R"(","x":-1e999})",
    R"({"type":"leave_party"})",
    R"({"type":"leave_party","player_id":"nope"})",
    R"({"type":"leave_party","player_id":")" + id + R"("} x)",
    R"({"type":"leave_party","player_id":")" + id + R"(",})",
    R"({"type":"Pause"})",
    R"({"type":4})",
    R"({"type":"pa\u0075se"})",
    R"({"ty\u0070e":"pause"})",
    R"({})",
    R"({"a":1})",
    R"(["pause"])",
    R"("pause")",
    "",
};

// Here hello is a tag from the client list, offered to the server reader. One party_state row
// leaves out keys such as open and queued, and another lacks most of the snapshot, so defaults and
// missing fields inside a nested record are compared as well.
const std::vector<std::string> server_texts = {
    R"({"type":"error","message":"no"})",
    R"({"message":"no","type":"error"})",
    R"({"type":"lobby_focus","active":true})",
    R"({"type":"lobby_focus","active":"true"})",
    R"({"type":"party_state","party":{"players":[],"seats":[],"playlist":{"entries":[]},"history":[],"vote":{"positions":[]}}})",
    R"({"type":"party_state","party":{"seats":[]}})",
    R"({"type":"hello"})",
    R"({"type":"error","message":"no","e":4.4498e441})",
};

// Holds one text against both readers. It returns void, as ASSERT needs, and a failed ASSERT
// leaves just this call, so the caller's loop goes on to the next text.
template <class Read, class Buffered>
void expect_same(const std::string& text, Read read, Buffered buffered) {
    auto fast = read(text);
    auto reference = buffered(text);
    // Has to come first: the branches below look at fast alone and then take the same side of
    // reference, which exists only if both succeeded or both failed.
    ASSERT_EQ(fast.has_value(), reference.has_value()) << text;
    if (fast) {
        // Compares the parsed messages themselves, so a difference that would vanish in the
        // written text is still caught.
        EXPECT_TRUE(*fast == *reference) << text;
    } else {
        // The shown text includes the position, so both readers must stop at the same place as
        // well as give the same reason.
        EXPECT_EQ(fast.error().text(), reference.error().text()) << text;
    }
}

}  // namespace

// Each reader gets a view of the same string, which lives in a namespace-level table and so
// outlasts both calls.
TEST(MessageTextPath, ClientMessagesReadAsTheBufferedReaderReadsThem) {
    for (const auto& text : client_texts) {
        expect_same(text, [](std::string_view t) { return parse_client_message(t); },
                    [](std::string_view t) { return parse_client_message_buffered(t); });
    }
}

// Server messages have their own pair of entry points, so agreement on the client side proves
// nothing about these.
TEST(MessageTextPath, ServerMessagesReadAsTheBufferedReaderReadsThem) {
    for (const auto& text : server_texts) {
        expect_same(text, [](std::string_view t) { return parse_server_message(t); },
                    [](std::string_view t) { return parse_server_message_buffered(t); });
    }
}
