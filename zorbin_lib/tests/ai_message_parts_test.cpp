/*
 * Checks how a message part, stored as a resource, is turned into a JSON record, and how the small
 * readers around that conversion behave at their edges. The helper part builds a resource from
 * classes and properties, json_of converts it and prints the result as text, and the table test
 * compares that text exactly. The expected texts list their keys in alphabetical order, so a new
 * case has to do the same.
 */
#include "velvary/zorbin/ai_message_parts.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

using Props = std::vector<std::pair<std::string, Value>>;

// EXPECT is used because the function returns a value, and the ASSERT macros of GoogleTest work
// only in functions that return void. The subject is the same for each part, since the records do
// not contain it.
Resource part(std::vector<std::string> classes, const Props& props) {
    Resource r("https://example.test/part");
    EXPECT_TRUE(r.set(property_url("isA"), subjects_from_strings(classes)));
    for (const auto& [k, v] : props) EXPECT_TRUE(r.set(k, v));
    return r;
}

// A part that yields no record gives the word none, which cannot be mistaken for a record, as
// those start with a brace.
std::string json_of(const Resource& r) {
    auto j = ai_message_parts_to_json(r);
    return j ? json::to_string(*j) : "none";
}

TEST(AiMessageParts, RecordsOfEachPartKind) {
    const auto ai = [](const char* n) { return ai_property_url(n); };
    struct Case {
        const char* name;
        Resource part;
        std::string json;
    };
    // The state of a tool call follows from the properties present: with neither arguments nor
    // result it is input-streaming, with arguments input-available, with a result
    // output-available, and with a result marked as an error output-error. An error text is taken
    // from a string result only, so 2.5 gives the fixed sentence and "boom" gives itself. Absent
    // texts such as url or toolCallId become empty strings, while an absent filename is left out.
    // Without a tool name there is no type to write, so there is no record.
    const std::vector<Case> cases = {
        {"text without description", part({ai_class_url("text-part")}, {}), R"({"text":"","type":"text"})"},
        {"reasoning", part({ai_class_url("reasoning-part")}, {{property_url("description"), Value::markdown("hm")}}),
         R"({"text":"hm","type":"reasoning"})"},
        {"file without filename",
         part({ai_class_url("file-part")}, {{ai("data"), Value::string("data:x")}, {property_url("mimetype"), Value::string("image/png")}}),
         R"({"mediaType":"image/png","type":"file","url":"data:x"})"},
        {"file with filename", part({ai_class_url("file-part")}, {{property_url("filename"), Value::string("a.png")}}),
         R"({"filename":"a.png","mediaType":"","type":"file","url":""})"},
        // The singular "property" path, not properties/url.
        {"source url",
         part({ai_class_url("source-url-part")},
              {{ontology_url("/property/url"), Value::string("https://example.test/doc")},
               {property_url("url"), Value::string("wrong")},
               {property_url("name"), Value::string("Doc")}}),
         R"({"title":"Doc","type":"source-url","url":"https://example.test/doc"})"},
        {"tool call streaming", part({ai_class_url("tool-call-part")}, {{ai("tool-name"), Value::string("search")}}),
         R"({"state":"input-streaming","toolCallId":"","type":"tool-search"})"},
        {"tool call with arguments",
         part({ai_class_url("tool-call-part")},
              {{ai("tool-name"), Value::string("search")},
               {ai("tool-id"), Value::string("c1")},
               {ai("tool-arguments"), Value::json_value(json::parse(R"({"q":"x"})").value())}}),
         R"({"input":{"q":"x"},"state":"input-available","toolCallId":"c1","type":"tool-search"})"},
        {"tool call with result",
         part({ai_class_url("tool-call-part")},
              {{ai("tool-name"), Value::string("add")}, {ai("tool-result"), Value::integer(5)},
               {ai("tool-result-is-error"), Value::boolean(false)}}),
         R"({"output":5,"state":"output-available","toolCallId":"","type":"tool-add"})"},
        {"tool error with numeric result",
         part({ai_class_url("tool-call-part")},
              {{ai("tool-name"), Value::string("add")}, {ai("tool-result"), Value::floating(2.5)},
               {ai("tool-result-is-error"), Value::boolean(true)}}),
         R"({"errorText":"Tool failed; no error details were recorded.","state":"output-error","toolCallId":"","type":"tool-add"})"},
        {"tool error with text result",
         part({ai_class_url("tool-call-part")},
              {{ai("tool-name"), Value::string("add")}, {ai("tool-result"), Value::string("boom")},
               {ai("tool-result-is-error"), Value::boolean(true)}}),
         R"({"errorText":"boom","state":"output-error","toolCallId":"","type":"tool-add"})"},
        {"tool call without a name", part({ai_class_url("tool-call-part")}, {}), "none"},
        {"no part class", part({class_url("Message")}, {}), "none"},
        // Classes count in the order above, not in the order isA lists them.
        {"two part classes", part({ai_class_url("file-part"), ai_class_url("text-part")}, {}), R"({"text":"","type":"text"})"},
    };
    // The comparison is an EXPECT, so one wrong record does not hide the cases after it; the name
    // tells them apart.
    for (const auto& c : cases) EXPECT_EQ(json_of(c.part), c.json) << c.name;
}

TEST(AiMessageParts, ToolValuesAsJson) {
    EXPECT_EQ(json::to_string(value_as_tool_json(Value::timestamp(-3))), "-3");
    // JSON has no number for infinity, so the value becomes null.
    EXPECT_EQ(json::to_string(value_as_tool_json(Value::floating(std::numeric_limits<double>::infinity()))), "null");
    EXPECT_EQ(json::to_string(value_as_tool_json(Value::boolean(true))), "true");
    EXPECT_EQ(json::to_string(value_as_tool_json(Value::zorbin_url(Subject::parse("https://example.test/a")))),
              "\"https://example.test/a\"");
}

TEST(AiMessageParts, SmallReaders) {
    EXPECT_EQ(last_path_segment("assistant"), "assistant");
    EXPECT_EQ(last_path_segment("https://example.test/roles/user"), "user");
    // With a slash at the end the last segment is empty; the segment before it is not used
    // instead.
    EXPECT_EQ(last_path_segment("https://example.test/roles/"), "");

    Resource r = part({ai_class_url("ai-message")}, {{property_url("name"), Value::integer(4)}});
    EXPECT_TRUE(has_class(r, ai_class_url("ai-message")));
    EXPECT_FALSE(has_class(r, ai_class_url("ai-chat")));
    // A value that is not text is given as its text form, so the integer 4 reads as "4", while an
    // absent property gives no value at all.
    EXPECT_EQ(resource_property_text(r, property_url("name")), "4");
    EXPECT_EQ(resource_property_text(r, property_url("description")), std::nullopt);
    Resource no_class("https://example.test/x");
    EXPECT_FALSE(has_class(no_class, ai_class_url("ai-message")));
    // An isA that holds a number is not a list of classes, so nothing matches, not even the
    // number's own text.
    ASSERT_TRUE(no_class.set(property_url("isA"), Value::integer(3)));
    EXPECT_FALSE(has_class(no_class, "3"));
}

}  // namespace
}  // namespace velvary::zorbin
