/*
 * Checks the steps that bring a batch of imported JSON items into a workable order, and the small
 * helpers around them. Items go through sort_properties_first and then order_import_items, which
 * places the ontology that a property names as its parent ahead of it. Key renaming is tested
 * apart, on the serialised text, so the order of keys in the output counts too.
 */
#include "velvary/zorbin/import_ordering.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {
namespace {

json::Value js(std::string_view text) { return json::parse(text).value(); }

std::string texts(const std::vector<json::Value>& items) {
    std::string out;
    for (const auto& i : items) out += json::to_string(i) + "\n";
    return out;
}

TEST(KeyRenaming, Table) {
    struct Case {
        std::string name;
        std::string input;
        RenameTable table;
        std::string want;
    };
    // A clash goes to the key that sorts last in the input, renamed or not: with a renamed to b
    // the old b wins, with z renamed to a the renamed one wins. Both give 2.
    const Case cases[] = {
        {"deep inside an array element", R"([{"a":{"b":{"old":1}}}])", {{"old", "new"}}, R"([{"a":{"b":{"new":1}}}])"},
        {"two keys onto one: the later old key wins", R"({"x":1,"y":2})", {{"x", "k"}, {"y", "k"}}, R"({"k":2})"},
        {"renamed onto an unrenamed key that sorts later", R"({"a":1,"b":2})", {{"a", "b"}}, R"({"b":2})"},
        {"renamed onto an unrenamed key that sorts earlier", R"({"a":1,"z":2})", {{"z", "a"}}, R"({"a":2})"},
        {"string values stay", R"({"k":"old","l":["old"]})", {{"old", "new"}}, R"({"k":"old","l":["old"]})"},
        {"empty table", R"({"b":1,"a":2})", {}, R"({"a":2,"b":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value v = js(c.input);
        rename_json_keys(v, c.table);
        EXPECT_EQ(json::to_string(v), c.want);
    }
}

TEST(ImportOrdering, PropertiesFirstAndTheirOntologyBeforeThem) {
    const std::string prop = class_url("Property");
    auto property = [&](std::string name, std::string parent) {
        return js(R"({"https://zorbin.example/properties/isA":[")" + prop + R"("],"https://zorbin.example/properties/shortname":")" +
                  name + R"(","https://zorbin.example/properties/parent":")" + parent + R"("})");
    };
    json::Value onto = js(R"({"https://zorbin.example/properties/localId":"onto"})");
    std::vector<json::Value> items{onto, property("p1", "onto"), property("p2", "onto")};
    sort_properties_first(items);
    auto ordered = order_import_items(items);
    // Three items become four: the properties are moved to the front, and the result then holds
    // onto twice ahead of them.
    ASSERT_EQ(ordered.size(), 4u) << texts(ordered);
    EXPECT_EQ(ordered[0], onto);
    EXPECT_EQ(ordered[1], onto);
    EXPECT_EQ(ordered[2], property("p1", "onto"));
    EXPECT_EQ(ordered[3], property("p2", "onto"));

    // Subject parents and unknown localIds move nothing; equal items are dropped.
    std::vector<json::Value> plain{js(R"({"a":1})"), property("p", "zorbin:x"), js(R"({"a":1})"), property("q", "nobody")};
    sort_properties_first(plain);
    auto kept = order_import_items(plain);
    ASSERT_EQ(kept.size(), 3u) << texts(kept);
    EXPECT_EQ(kept[0], property("p", "zorbin:x"));
    EXPECT_EQ(kept[1], property("q", "nobody"));
    EXPECT_EQ(kept[2], js(R"({"a":1})"));

    // isA has to be an array; the same class as a bare string is not recognised.
    EXPECT_FALSE(is_property_json(js(R"({"https://zorbin.example/properties/isA":")" + prop + R"("})")));
    EXPECT_TRUE(is_property_json(property("p", "x")));
}

TEST(ImportOrdering, SmallHelpers) {
    EXPECT_EQ(subject_under_parent(Subject::parse("https://example.test/p"), "x"), "https://example.test/p/x");
    EXPECT_EQ(subject_under_parent(std::nullopt, "x"), std::nullopt);
    EXPECT_TRUE(parse_subject_list_text("[]").value().empty());
    EXPECT_EQ(parse_subject_list_text(R"(["a","b"])").value(), (std::vector<std::string>{"a", "b"}));
    // A member that is not a string and text after the closing bracket both make the whole list
    // fail.
    EXPECT_FALSE(parse_subject_list_text("[1]").has_value());
    EXPECT_FALSE(parse_subject_list_text(R"(["a"] x)").has_value());
}

}  // namespace
}  // namespace velvary::zorbin
