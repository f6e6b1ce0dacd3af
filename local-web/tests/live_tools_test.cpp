// What the assistant's model may see of a game's tools and send to them.

#include "velvary/local_web/live_tools.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

// Checks the filter between a game's tools and the assistant's model, in both directions. Tool
// descriptions pass through to_assistant_tool, the model's calls through check_live_tool_call, and
// the game's answers through tool_result_blocks, with long text clipped on the way. The last test
// covers the message history, where old screenshots are swapped for a short text. Most cases are
// tables of JSON text that are parsed, run through one function and compared as serialised text,
// so key order is part of what they check.
json::Value value(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::Value();
}

// An empty result, meaning the model is not offered the tool, is shown as a word so that it fits
// the same table as the JSON.
std::string tool_text(std::string_view tool) {
    auto got = to_assistant_tool(value(tool));
    return got ? json::to_string(*got) : "withheld";
}

// set_knob is offered only if its schema has a persist property, and that property is then
// removed, so the model never learns of it. A missing inputSchema becomes {"type":"object"}, but
// an explicit null stays null. A description that is missing or not text becomes empty.
TEST(AssistantTools, WhatTheModelSees) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"name":"shot","description":"Screen"})",
         R"({"description":"Screen","input_schema":{"type":"object"},"name":"shot"})"},
        {R"({"name":"shot","inputSchema":null})", R"({"description":"","input_schema":null,"name":"shot"})"},
        // The schema reaches the model with its keys sorted at every depth,
        // a repeated key keeping its later value.
        {R"({"name":"shot","description":5,"inputSchema":{"b":1,"a":2}})",
         R"({"description":"","input_schema":{"a":2,"b":1},"name":"shot"})"},
        {R"({"name":"shot","inputSchema":{"type":"object","properties":{"z":{"type":"string"},"y":{"enum":[{"d":1,"c":2,"c":3}]}}}})",
         R"({"description":"","input_schema":{"properties":{"y":{"enum":[{"c":3,"d":1}]},"z":{"type":"string"}},"type":"object"},"name":"shot"})"},
        {R"({"name":7})", "withheld"},
        {R"({"description":"no name"})", "withheld"},
        {R"({"name":"load_mod"})", "withheld"},
        {R"({"name":"write_file","inputSchema":{}})", "withheld"},
        {R"({"name":"set_knob","inputSchema":null})", "withheld"},
        {R"({"name":"set_knob"})", "withheld"},
        {R"({"name":"set_knob","inputSchema":{"properties":{"knob":{}}}})", "withheld"},
        {R"({"name":"set_knob","inputSchema":{"properties":[]}})", "withheld"},
        {R"({"name":"set_knob","inputSchema":{"type":"object","properties":{"knob":{},"persist":{"type":"boolean"}}}})",
         R"({"description":"","input_schema":{"properties":{"knob":{}},"type":"object"},"name":"set_knob"})"},
        // An earlier "properties" entry cannot carry the flag past the check.
        {R"({"name":"set_knob","inputSchema":{"properties":{"persist":{}},"properties":{"persist":{},"v":{}}}})",
         R"({"description":"","input_schema":{"properties":{"v":{}}},"name":"set_knob"})"},
        {R"({"name":"set_knob","inputSchema":{"properties":{"persist":{}},"properties":{"v":{}}}})", "withheld"},
    };
    for (const auto& [tool, shown] : cases) EXPECT_EQ(tool_text(tool), shown) << tool;
}

TEST(AssistantTools, CallChecks) {
    // Built from the shared constant, so rewording the refusal does not break the table.
    const std::string refused = "refused: " + std::string(saving_console_refusal);
    // Case and surrounding white space, Unicode spaces included, do not matter. knob is refused
    // once white space follows it, even with nothing after that, so "knob " is refused while
    // "knob" passes. keep is refused only when it stands alone.
    const std::pair<std::string_view, std::string> knob_lines[] = {
        {"  knob 5", refused},
        {"knob", "passes"},
        {"knobs 5", "passes"},
        {"knob\t5", refused},
        {"KNOB 5", refused},
        {"Knob\xe2\x80\x83x", refused},  // an em space
        {"\xe3\x80\x80knob 1", refused},  // an ideographic space before it
        {"knob ", refused},
        {"  keep  ", refused},
        {"KEEP", refused},
        {"Keep\t", refused},
        {"\u3000kEeP\u2029", refused},
        {"keep going", "passes"},
        {"KEEP going", "passes"},
        {"keeps", "passes"},
        {"kno b", "passes"},
        {"say knob 5", "passes"},
    };
    for (const auto& [line, outcome] : knob_lines) {
        json::Object args{{"line", json::Value(line)}};
        auto got = check_live_tool_call("command", json::Value(args));
        EXPECT_EQ(got ? "passes" : "refused: " + got.error(), outcome) << line;
        if (got) {
            // A line that passes must reach the game with its arguments unchanged.
            EXPECT_EQ(*got, json::Value(args)) << line;
        }
    }

    struct Case {
        std::string_view name;
        std::string_view arguments;
        // Owns its text because refused is put together at run time, unlike the literal names and
        // arguments.
        std::string outcome;
    };
    // For set_knob, persist is always sent as false, whether the model set it, repeated it or left
    // it out, and null arguments count as an empty object. Other argument shapes, such as [1], are
    // refused because the flag has nowhere to go. Tool names match by exact case. A tool without a
    // rule of its own may take any JSON value, even 17, and objects come out with sorted keys at
    // every depth.
    const Case cases[] = {
        {"command", R"({"line":5})", R"({"line":5})"},
        {"command", R"({})", R"({})"},
        // Of a repeated "line" the later one is the one checked and the only
        // one the game gets.
        {"command", R"({"line":"ls","line":"knob 1"})", refused},
        {"command", R"({"line":"knob 1","line":"ls"})", R"({"line":"ls"})"},
        {"command", R"({"wait":{"b":1,"a":2},"line":"ls"})", R"({"line":"ls","wait":{"a":2,"b":1}})"},
        {"load_mod", R"({})", "refused: load_mod saves into the game's files, which the assistant may not do"},
        {"write_file", R"(null)", "refused: write_file saves into the game's files, which the assistant may not do"},
        {"set_knob", R"({"knob":"a","persist":true})", R"({"knob":"a","persist":false})"},
        {"set_knob", R"({"persist":true,"knob":"a","persist":true})", R"({"knob":"a","persist":false})"},
        {"set_knob", R"({"knob":"a"})", R"({"knob":"a","persist":false})"},
        {"set_knob", R"({"value":{"b":1,"a":2},"knob":"a"})", R"({"knob":"a","persist":false,"value":{"a":2,"b":1}})"},
        {"set_knob", R"(null)", R"({"persist":false})"},
        {"set_knob", R"([1])", "refused: set_knob needs its arguments as an object"},
        {"Set_knob", R"({"persist":true})", R"({"persist":true})"},
        {"shot", R"(17)", "17"},
        {"shot", R"({"b":1,"a":[{"d":1,"c":2,"c":3}]})", R"({"a":[{"c":3,"d":1}],"b":1})"},
    };
    for (const auto& c : cases) {
        auto got = check_live_tool_call(c.name, value(c.arguments));
        EXPECT_EQ(got ? json::to_string(*got) : "refused: " + got.error(), c.outcome) << c.name << " " << c.arguments;
    }
}

TEST(AssistantTools, ResultBlocks) {
    // Blocks that are neither text nor image are dropped, and if none remain, a placeholder stands
    // in so the list is never empty. An image without data or type gets empty data and image/png.
    // The rows with the placeholder need the R"j( form, since its closing bracket and quote would
    // end a plain raw string.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"content":[{"type":"text","text":"hi"},{"type":"image","data":"AAA","mimeType":"image/jpeg"}]})",
         R"([{"text":"hi","type":"text"},{"source":{"data":"AAA","media_type":"image/jpeg","type":"base64"},"type":"image"}])"},
        {R"({"content":[{"type":"image"}]})",
         R"([{"source":{"data":"","media_type":"image/png","type":"base64"},"type":"image"}])"},
        {R"({"content":[{"type":"text","text":3}]})", R"([{"text":"","type":"text"}])"},
        {R"({"content":[]})", R"j([{"text":"(no output)","type":"text"}])j"},
        {R"({"content":[{"type":"audio"},{"text":"x"}]})", R"j([{"text":"(no output)","type":"text"}])j"},
        {R"({"content":{"type":"text"}})", R"j([{"text":"(no output)","type":"text"}])j"},
        {R"("garbage")", R"j([{"text":"(no output)","type":"text"}])j"},
    };
    for (const auto& [result, blocks] : cases)
        EXPECT_EQ(json::to_string(json::Value(tool_result_blocks(value(result)))), blocks) << result;

    // One byte over the limit: 12000 bytes stay and the ellipsis is added after them.
    std::string long_text(12001, 'x');
    auto blocks = tool_result_blocks(value(R"({"content":[{"type":"text","text":")" + long_text + R"("}]})"));
    EXPECT_EQ(blocks[0].find("text")->as_string(), std::string(12000, 'x') + "\u2026");
}

// The limit counts bytes of the original text, not characters, and leaves out the ellipsis, so a
// clipped result can be three bytes longer than the limit.
TEST(AssistantTools, Clipping) {
    EXPECT_EQ(clip_with_ellipsis(std::string(1500, 'a'), 1500), std::string(1500, 'a'));
    EXPECT_EQ(clip_with_ellipsis(std::string(1501, 'a'), 1500), std::string(1500, 'a') + "\u2026");
    // Byte 4 falls inside the two-byte é, so the cut moves back one byte.
    EXPECT_EQ(clip_with_ellipsis("abc\xc3\xa9z", 4), "abc\u2026");
    // Inside a four-byte character, three bytes back at most.
    EXPECT_EQ(clip_with_ellipsis("a\xf0\x9f\x98\x80z", 4), "a\u2026");
    // Nothing is cut from an empty text, so it gets no ellipsis even at limit 0, whereas "ab"
    // loses everything and leaves just the ellipsis.
    EXPECT_EQ(clip_with_ellipsis("", 0), "");
    EXPECT_EQ(clip_with_ellipsis("ab", 0), "\u2026");

    // Descriptions have their own limit of 1500 bytes, far below the one for result text.
    std::string description(1501, 'd');
    auto tool = to_assistant_tool(value(R"({"name":"t","description":")" + description + R"("})"));
    EXPECT_EQ(tool->find("description")->as_string(), std::string(1500, 'd') + "\u2026");
}

TEST(AssistantTools, OnlyTheNewestScreenshotStays) {
    const std::string step = R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","is_error":false,"content":[)"
                             R"({"type":"text","text":"ok"},{"type":"image","source":{}}]}]})";
    auto history = value("[" + step + "," + R"({"role":"assistant","content":[{"type":"image"}]})" + "]").as_array();
    // Has to run before the new step is added. It replaces even the newest image found inside a
    // tool result, so calling it after push_back would lose the current screenshot too.
    redact_old_screenshots(history);
    history.push_back(value(step));
    // The image directly in the assistant's message stays, because only images nested in a
    // tool_result are replaced.
    EXPECT_EQ(json::to_string(json::Value(history)),
              R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","is_error":false,"content":[)"
              R"j({"type":"text","text":"ok"},{"text":"(an earlier screenshot)","type":"text"}]}]},)j"
              R"({"role":"assistant","content":[{"type":"image"}]},)" + step + "]");
}

}  // namespace
}  // namespace velvary::local_web
