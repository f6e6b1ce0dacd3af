/*
 * Checks how ontology records and class extenders relate to plain resources. The first tests turn
 * Property and Class records into resources and back, and fix which fields are required, which are
 * lost and how the JSON looks. The later ones cover which resources a ClassExtender applies to,
 * how it compares class names, and when it logs a warning. Those that look at the log replace the
 * global log sink for a while, so they must put the old one back before they end.
 */
#include "velvary/zorbin/ontology_records.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/class_extender.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {
namespace {

// Builds a property resource from which the datatype or the description can be left out. Results
// of set are dropped, as a value that failed to be stored would show in the tests.
Resource property_resource(std::optional<std::string> datatype, bool with_description = true) {
    Resource r("https://example.test/props/p");
    if (datatype) (void)r.set(property_url("datatype"), Value::zorbin_url(Subject::parse(*datatype)));
    (void)r.set(property_url("shortname"), Value::slug("p"));
    if (with_description) (void)r.set(property_url("description"), Value::string("a property"));
    return r;
}

TEST(OntologyRecords, PropertyFromResource) {
    auto unknown = Property::from_resource(property_resource("https://example.test/datatypes/odd")).value();
    // A datatype URL that is not known is no error: it is kept as an unsupported type together
    // with its URL.
    EXPECT_EQ(unknown.data_type, DataType::unsupported("https://example.test/datatypes/odd"));
    EXPECT_FALSE(unknown.class_type);
    EXPECT_FALSE(unknown.allows_only);
    // The datatype is valid here, so the refusal comes from the missing description.
    EXPECT_FALSE(Property::from_resource(property_resource(DataType(DataType::Kind::String).url(), false)).has_value());
    // The message names both the missing property and the resource, so a broken record can be
    // found from it.
    EXPECT_EQ(Property::from_resource(property_resource(std::nullopt)).error().message,
              "Property https://zorbin.example/properties/datatype for resource https://example.test/props/p not found");
}

TEST(OntologyRecords, PropertyRoundTripLosesOnlyAllowsOnly) {
    // Every field is filled, so whatever the trip through a resource drops becomes visible.
    Property p{"https://example.test/classes/C", DataType::Kind::Integer, "count", "https://example.test/props/count",
               "how many", std::vector<std::string>{"1"}};
    auto back = Property::from_resource(p.to_resource().value()).value();
    EXPECT_EQ(back.class_type, p.class_type);
    EXPECT_EQ(back.data_type, p.data_type);
    EXPECT_EQ(back.shortname, p.shortname);
    EXPECT_EQ(back.subject, p.subject);
    EXPECT_EQ(back.description, p.description);
    EXPECT_FALSE(back.allows_only);

    Property plain{std::nullopt, DataType::Kind::String, "s", "https://example.test/props/s", "d", std::nullopt};
    // In JSON the datatype is written by its short name and not as a URL, and absent fields are
    // written as null.
    EXPECT_EQ(plain.write_json(), R"({"class_type":null,"data_type":"String","shortname":"s",)"
                                  R"("subject":"https://example.test/props/s","description":"d","allows_only":null})");
}

TEST(OntologyRecords, Classes) {
    Class c{{}, {}, "thing", "a thing", "https://example.test/classes/Thing"};
    Resource r = c.to_resource().value();
    // Empty lists are not written to the resource, and a missing list reads back as empty, so a
    // class without properties survives the round trip.
    EXPECT_FALSE(r.find(property_url("requires")));
    EXPECT_FALSE(r.find(property_url("recommends")));
    auto back = Class::from_resource(r).value();
    EXPECT_TRUE(back.requires_.empty());
    EXPECT_TRUE(back.recommends.empty());

    Class full{{"https://example.test/props/a"}, {"https://example.test/props/b"}, "t", "d", "https://example.test/classes/T"};
    // The member is called requires_ because requires is a C++20 keyword; the JSON key below has
    // no underscore.
    EXPECT_EQ(Class::from_resource(full.to_resource().value()).value().requires_, full.requires_);
    EXPECT_EQ(full.write_json(), R"({"requires":["https://example.test/props/a"],"recommends":["https://example.test/props/b"],)"
                                 R"("shortname":"t","description":"d","subject":"https://example.test/classes/T"})");

    (void)r.set(property_url("requires"), Value::nested_resource(SubResource::nested({})));
    // These lists hold subjects, and an anonymous nested resource has none, so it is refused
    // instead of skipped.
    EXPECT_EQ(Class::from_resource(r).error().message, "Can't convert nested resources to subjects.");
}

// Pushes the classes one by one. With an empty list isA is not set at all, which stands for a
// resource without a class.
Resource of_classes(std::vector<std::string> classes) {
    Resource r("https://example.test/r");
    for (const auto& c : classes) (void)r.push(property_url("isA"), Subject::parse(c), false);
    return r;
}

TEST(ClassExtenders, AppliesAndMatches) {
    ClassExtender builtin;
    ClassExtender from_plugin;
    from_plugin.plugin = "zorbin:plugin";
    const std::string plugin_class = class_url("Plugin");
    EXPECT_TRUE(builtin.applies_to(of_classes({plugin_class})));
    // An extender that comes from a plugin is kept away from resources of the classes Plugin and
    // Installation; one without a plugin is not. One such class anywhere in the list is enough, as
    // the next case has it in second place.
    EXPECT_FALSE(from_plugin.applies_to(of_classes({plugin_class})));
    EXPECT_FALSE(from_plugin.applies_to(of_classes({"https://example.test/classes/X", class_url("Installation")})));
    EXPECT_TRUE(from_plugin.applies_to(of_classes({})));

    // White space around a class, declared or listed, is Unicode's: ASCII,
    // no-break, ideographic, line separator.
    for (std::string_view space : {"  ", "\t\r\n", "\u00a0", "\u3000", "\u2028", "\u2003 "}) {
        const std::string spaced = std::string(space) + "did:qv:notes" + std::string(space);
        SCOPED_TRACE(spaced);
        ClassExtender ext;
        ext.set_classes({spaced});
        // set_classes trims the name and turns the did:qv: form into zorbin:, so later comparisons
        // work on one spelling.
        EXPECT_EQ(ext.classes, std::vector<std::string>{"zorbin:notes"});
        EXPECT_TRUE(ext.matches_classes(of_classes({"zorbin:notes"})));
        EXPECT_FALSE(ext.matches_classes(of_classes({"zorbin:other"})));
        Resource listed_spaced("https://example.test/r");
        (void)listed_spaced.set(property_url("isA"), Value::string(std::string(space) + "zorbin:notes"));
        // The class listed on the resource is trimmed when it is compared. Here it is a single
        // string instead of a list.
        EXPECT_TRUE(ext.matches_classes(listed_spaced));
    }
    ClassExtender zero_width;
    zero_width.set_classes({"\u200bdid:qv:notes"});
    EXPECT_FALSE(zero_width.matches_classes(of_classes({"zorbin:notes"}))) << "a zero-width space is no white space";
    ClassExtender none;
    std::vector<std::string> lines;
    // set_log_sink returns the sink it replaces. The lambda refers to the local lines, so it must
    // not stay installed after the test.
    auto old = set_log_sink([&](auto, std::string_view, std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(none.matches_classes(of_classes({"zorbin:notes"})));
    EXPECT_TRUE(lines.empty()) << "an empty class list logs nothing";
    set_log_sink(old);
}

TEST(ClassExtenders, WarnsAboutClassesDeclaredByUrl) {
    struct Case {
        std::string declared;
        bool warns;
    };
    const Case cases[] = {{"https://example.test/zorbin:abc", true},
                          {"zorbin:abc", false},
                          {"https://example.test/zorbin://abc", false},
                          {"https://example.test/did:qv:abc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        std::vector<std::string> lines;
        auto old = set_log_sink([&](spdlog::level::level_enum level, std::string_view, std::string_view line) {
            if (level == spdlog::level::warn) lines.emplace_back(line);
        });
        ClassExtender ext;
        ext.name = "notes";
        // Assigned directly and not through set_classes, so the name is examined exactly as it was
        // declared.
        ext.classes = {c.declared};
        ext.warn_on_url_classes();
        // Restored before the assertion below, which leaves the test on failure and would
        // otherwise leave a sink that refers to a destroyed vector.
        set_log_sink(old);
        ASSERT_EQ(lines.size(), c.warns ? 1u : 0u);
        if (c.warns) EXPECT_NE(lines[0].find("Use the bare identifier instead: " + c.declared.substr(21)), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace velvary::zorbin
