// Readers of the cloud's replies to the room's cloud features: model
// steps, pairing tickets and phone-screen socket frames.

#include "velvary/local_web/server/cloud_replies.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

// A well-formed UUID, so the connect case can parse the same text itself and compare the result
// with the player the reader gives back.
const std::string ann = "00000000-0000-4000-8000-00000000000a";

// Nothing is escaped, and rest is pasted in right after the connection's closing quote, so it must
// bring its own leading comma: type "message", connection "c1" and rest ,"data":1 give
// {"type":"message","connection":"c1","data":1}.
std::string frame(std::string_view type, std::string_view connection, std::string_view rest = "") {
    return R"({"type":")" + std::string(type) + R"(","connection":")" + std::string(connection) + "\"" +
           std::string(rest) + "}";
}

TEST(CloudReplies, ModelStepsGiveTheirTextsAndToolUses) {
    struct Case {
        const char* body;
        std::string text;
        std::size_t tool_uses;
    };
    // Each body is valid JSON, so a reply must come back even when its shape is wrong; blocks that
    // don't fit add nothing. Two texts join with a newline, a text of 7 is skipped, and a tool_use
    // block counts even without a name or id.
    const std::vector<Case> cases{
        {R"({"content":[{"type":"text","text":"a"},{"type":"other"},{"type":"text","text":"b"}]})", "a\nb", 0},
        {R"({"content":[{"type":"text","text":7},{"type":"tool_use"},{"type":"tool_use","id":1}]})", "", 2},
        {R"({"content":[{"text":"no type"},{"type":"text"},"x",3]})", "", 0},
        {R"({"content":"hi"})", "", 0},
        {R"({"text":"hi"})", "", 0},
        {R"([1,2])", "", 0},
        {R"("just text")", "", 0},
    };
    for (const auto& c : cases) {
        auto reply = read_model_reply(c.body);
        ASSERT_TRUE(reply) << c.body;
        EXPECT_EQ(reply->text, c.text) << c.body;
        EXPECT_EQ(reply->tool_uses.size(), c.tool_uses) << c.body;
    }
    // Text that is not one whole JSON document gives no reply at all, which includes a good object
    // followed by a stray x.
    for (const char* bad : {"", "<html>", "{\"content\":[]} x", "{"}) EXPECT_FALSE(read_model_reply(bad)) << bad;

    // The content goes back to the cloud and on to the game with its keys
    // sorted, a repeated key keeping its later value.
    auto sorted = read_model_reply(
        R"({"content":[{"type":"tool_use","name":"shot","id":{"b":1,"a":2},"input":{"z":1,"y":[{"d":1,"c":2}],"z":3}}]})");
    ASSERT_TRUE(sorted);
    // Sorting reaches into nested objects and into objects inside arrays, and the repeated z ends
    // up as 3, not 1.
    EXPECT_EQ(json::to_string(json::Value(sorted->content)),
              R"([{"id":{"a":2,"b":1},"input":{"y":[{"c":2,"d":1}],"z":3},"name":"shot","type":"tool_use"}])");
    // The only block is a tool use, so both lists must hold the same whole block, already sorted.
    EXPECT_EQ(sorted->tool_uses, sorted->content);
}

TEST(CloudReplies, TicketsReadStrictly) {
    EXPECT_EQ(read_ticket_reply("{\"ticket\":\"T1\"}\n  ")->ticket, "T1");
    // The doubled backslashes leave JSON escapes in the text, so the last two ticket objects parse
    // well and are refused for the control characters they decode to.
    for (const char* bad : {"", "{}", "{\"ticket\":\"T1\"} x", "{\"ticket\":1}", "{\"ticket\":\"a\\nb\"}",
                            "{\"ticket\":\"a\\u007fb\"}", "[]"})
        EXPECT_FALSE(read_ticket_reply(bad)) << bad;
}

TEST(CloudReplies, PhoneScreenSocketFrames) {
    // A connection of 64 characters is the longest shown to be accepted; the bad list below
    // refuses 65.
    auto connect = read_cloud_companion_frame(frame("connect", std::string(64, 'c'), R"(,"player":")" + ann + "\""));
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->kind, CloudCompanionFrame::Kind::connect);
    EXPECT_EQ(connect->connection, std::string(64, 'c'));
    EXPECT_EQ(connect->player, json::Uuid::parse(ann).value());
    // A player that is no UUID, or no string, does not spoil the frame: it still reads, with the
    // player left empty.
    EXPECT_FALSE(read_cloud_companion_frame(frame("connect", "c1", R"(,"player":"ann")"))->player);
    EXPECT_FALSE(read_cloud_companion_frame(frame("connect", "c1", R"(,"player":7)"))->player);
    auto message = read_cloud_companion_frame(frame("message", "c1", R"(,"data":{"tap":1})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, CloudCompanionFrame::Kind::message);
    EXPECT_EQ(json::to_string(message->data), R"({"tap":1})");
    // Passed on to the game with its keys sorted.
    auto reordered = read_cloud_companion_frame(frame("message", "c1", R"(,"data":{"tap":1,"at":{"y":1,"x":2},"tap":2})"));
    ASSERT_TRUE(reordered);
    EXPECT_EQ(json::to_string(reordered->data), R"({"at":{"x":2,"y":1},"tap":2})");
    // A message without data is still a frame, and its data equals a default json::Value.
    EXPECT_EQ(read_cloud_companion_frame(frame("message", "c1"))->data, json::Value());
    EXPECT_EQ(read_cloud_companion_frame(frame("disconnect", "c1"))->kind, CloudCompanionFrame::Kind::disconnect);
    for (const std::string& bad :
         {frame("connect", std::string(65, 'c')), frame("hello", "c1"), std::string(R"({"connection":"c1"})"),
          std::string(R"({"type":"message","connection":7})"), std::string("[1]"), std::string("{"), std::string("not json")})
        EXPECT_FALSE(read_cloud_companion_frame(bad)) << bad;
}

}  // namespace
}  // namespace velvary::local_web
