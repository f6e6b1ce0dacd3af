/*
 * Checks the helper functions around resources, from URL comparison to setters that consult a
 * store before they accept a value. The first test passes plain inputs and looks at the answers.
 * The second first stores a restricted property and a class with a required property, then changes
 * a separate resource against them. Error messages are compared word for word, so a change of
 * wording fails here.
 */
#include "velvary/zorbin/resources.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

const std::string P = "https://zorbin.example/properties/";

TEST(ResourceHelpers, UrlsNamesAndTexts) {
    struct Case {
        std::optional<std::string_view> base;
        std::string_view url;
        std::optional<bool> expected;
    };
    // Scheme and trailing slash do not matter, but host and port do. Nesting counts only at a path
    // boundary: /a/b/c lies under /a, while /ab merely starts with the same letters. Without a
    // base there is no answer, which is not the same as false.
    const Case cases[] = {
        {"http://localhost:9883/", "https://localhost:9883/drive", true},
        {"http://localhost:9883", "http://localhost:9883/", true},
        {"https://localhost:9883/a", "https://localhost:9883/ab", false},
        {"https://localhost:9883/a", "https://localhost:9883/a/b/c", true},
        {"https://localhost:9883/a", "https://other:1/a", false},
        {std::nullopt, "https://localhost:9883/a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(same_or_nested_url(c.base, c.url), c.expected);
    }
    EXPECT_EQ(bare_name("abc"), std::optional<std::string>("abc"));
    // A colon marks the text as a URL or other prefixed subject, so it is no bare name.
    EXPECT_FALSE(bare_name("a:b"));
    EXPECT_FALSE(bare_name(std::nullopt));

    PropVals values;
    EXPECT_FALSE(genesis_text_of_propvals(&values));
    values.insert_or_assign(P + "genesis", Value::string("AQID"));
    EXPECT_EQ(genesis_text_of_propvals(&values), std::optional<std::string>("AQID"));
    EXPECT_FALSE(genesis_text_of_propvals(nullptr));
    const Value text = Value::string("x");
    // A plain string gives no list at all rather than an empty one.
    EXPECT_FALSE(optional_value_subjects(&text));
    EXPECT_FALSE(signature_failure_message(true, "t"));
    EXPECT_TRUE(signature_failure_message(false, "t")->ends_with("in the server: t"));
}

TEST(ResourceHelpers, ValidatedSetsAndRequiredProperties) {
    MemoryStore store;
    store.add_property(P + "colour", DataType::Kind::String, "colour");
    Resource limited = store.get_resource(Subject::parse(P + "colour")).value();
    ResourceArray allowed;
    allowed.push_back(SubResource::subject(Subject::parse("http://localhost/red")));
    allowed.push_back(SubResource::subject(Subject::parse("http://localhost/blue")));
    ASSERT_TRUE(limited.set(P + "allowsOnly", Value::resource_array(allowed)));
    // set_validated reads the property definition from the store, so the allowsOnly list has to be
    // stored before it can take effect.
    ASSERT_TRUE(store.add_resource_opts(limited, false, false, true));

    Resource r("internal:/thing");
    EXPECT_TRUE(set_validated(r, store, P + "colour", Value::string("http://localhost/red")));
    EXPECT_EQ(set_validated(r, store, P + "colour", Value::string("http://localhost/green")).error().message,
              "Property '" + P + "colour' does not allow value 'http://localhost/green'. Allowed: [\"http://localhost/red\", "
              "\"http://localhost/blue\"]");
    // The list passes, the datatype does not.
    EXPECT_EQ(set_validated(r, store, P + "colour", Value::slug("http://localhost/red")).error().message,
              "Datatype for subject 'internal:/thing', property '" + P +
                  "colour', value 'http://localhost/red' did not match. Wanted 'https://zorbin.example/datatypes/string', got "
                  "'https://zorbin.example/datatypes/slug'");
    // The datatype of the property decides how the text is read: "42" becomes a Timestamp here,
    // not an integer.
    EXPECT_TRUE(set_from_text(r, store, P + "createdAt", "42"));
    EXPECT_EQ(r.get(P + "createdAt")->kind(), Value::Kind::Timestamp);
    EXPECT_TRUE(set_from_text(r, store, P + "nothing", "1").error().message.starts_with(
        "Failed setting propval for 'internal:/thing' because property '" + P + "nothing' could not be found. "));

    Class needs;
    needs.subject = "https://zorbin.example/classes/Needy";
    needs.shortname = "needy";
    needs.requires_ = {P + "name"};
    ASSERT_TRUE(store.add_resource_opts(needs.to_resource().value(), false, false, true));
    ResourceArray classes;
    classes.push_back(SubResource::subject(Subject::parse(needs.subject)));
    classes.push_back(SubResource::subject(Subject::parse("https://zorbin.example/classes/Unknown")));
    ASSERT_TRUE(r.set(P + "isA", Value::resource_array(classes)));
    EXPECT_EQ(load_classes(r, store)->size(), 1u) << "the unknown class is skipped";
    // r holds a colour and a creation time but no name yet, so Needy's requirement fails. The
    // class that cannot be loaded adds no error of its own. The expected text ends in a space.
    EXPECT_EQ(check_required_props(r, store).error().message,
              "Property " + P + "name missing. Is required in class https://zorbin.example/classes/Needy ");
    ASSERT_TRUE(r.set(P + "name", Value::string("n")));
    EXPECT_TRUE(check_required_props(r, store));
}

}  // namespace
}  // namespace velvary::zorbin
