/*
 * Checks how property values and whole property maps are written as JSON-QV, and how errors from
 * reading JSON-QV are worded. Values go through value_to_json_qv and maps through
 * propvals_to_json_qv_map, which also places the subject under "@id". Both take a server URL and a
 * flag that decides whether internal subjects are written as absolute URLs. The last two tests
 * cover the parse helpers, which turn a failure into a ParseError naming the property and subject
 * concerned.
 */
#include "velvary/zorbin/json_qv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {
namespace {

// A failed write is recorded without stopping the test, so the return must not dereference an
// empty result; it yields an empty string, which then fails the caller's comparison as well.
std::string qv(const Value& v, bool use_server_url = false) {
    auto written = value_to_json_qv(v, "https://server.example", use_server_url);
    EXPECT_TRUE(written.has_value());
    return written ? json::to_string(*written) : std::string();
}

TEST(JsonQv, ValueForms) {
    PropVals nested;
    nested.emplace("https://zorbin.example/properties/name", Value::string("n"));
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse("zorbin:a")));
    items.push_back(SubResource::nested(nested));
    struct Case {
        Value value;
        std::string_view json;
    };
    // JSON has no NaN or infinity, so those become null, and a whole float loses its fraction: 2.0
    // is written as 2. Loro documents are padded base64: bytes 1, 2, 3 give "AQID", and 1, 2 give
    // "AQI=". Localized texts come out in key order, "de" before "en", whatever order they were
    // given in.
    const Case cases[] = {
        {Value::floating(2.0), "2"},
        {Value::floating(0.1), "0.1"},
        {Value::floating(-2.0), "-2"},
        {Value::floating(std::nan("")), "null"},
        {Value::floating(HUGE_VAL), "null"},
        {Value::floating(-HUGE_VAL), "null"},
        {Value::integer(-5), "-5"},
        {Value::timestamp(1700000000000), "1700000000000"},
        {Value::localized_text({{"en", "Hi"}, {"de", "Hallo"}}), R"({"de":"Hallo","en":"Hi"})"},
        {Value::loro_doc({1, 2, 3}), "\"AQID\""},
        {Value::loro_doc({1, 2}), "\"AQI=\""},
        {Value::unsupported("raw", "https://dt"), "\"raw\""},
        {Value::resource_array(items), R"(["zorbin:a",{"https://zorbin.example/properties/name":"n"}])"},
        {Value::nested_resource(SubResource::nested(nested)), R"({"https://zorbin.example/properties/name":"n"})"},
        {Value::boolean(true), "true"},
        {Value::date("2024-01-02"), "\"2024-01-02\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(qv(c.value), c.json);
    }
}

// With the flag set, only the internal path gains the server prefix. Subjects starting with
// did:qv: or zorbin: name the same thing on any server and stay as they are, and with the flag off
// the server URL is ignored.
TEST(JsonQv, ServerUrlRebasesOnlyOurOwnSubjects) {
    EXPECT_EQ(qv(Value::zorbin_url(Subject::parse("/notes/1")), true), "\"https://server.example/notes/1\"");
    EXPECT_EQ(qv(Value::zorbin_url(Subject::parse("/notes/1")), false), "\"internal:/notes/1\"");
    EXPECT_EQ(qv(Value::zorbin_url(Subject::parse("did:qv:x")), true), "\"did:qv:x\"");
    EXPECT_EQ(qv(Value::zorbin_url(Subject::parse("zorbin:x")), true), "\"zorbin:x\"");
}

TEST(JsonQv, MapsSortKeysAndPutTheSubjectFirst) {
    EXPECT_EQ(json::to_string(propvals_to_json_qv_map({}, std::nullopt, "", false).value()), "{}");
    EXPECT_EQ(json::to_string(propvals_to_json_qv_map({}, "zorbin:s", "", false).value()), R"({"@id":"zorbin:s"})");
    PropVals p;
    p.emplace("zorbin:prop:b", Value::integer(1));
    p.emplace("https://zorbin.example/properties/a", Value::string("x"));
    p.emplace("did:qv:prop:c", Value::boolean(false));
    // Property keys are written as stored, so did:qv:prop:c is not turned into its zorbin: form,
    // and they sort as plain text: "did", "https", "zorbin".
    EXPECT_EQ(json::to_string(propvals_to_json_qv_map(p, "internal:/r", "", false).value()),
              R"({"@id":"internal:/r","did:qv:prop:c":false,"https://zorbin.example/properties/a":"x","zorbin:prop:b":1})");
}

TEST(JsonQv, APropertyNamedLikeTheSubjectKeyLeavesOneId) {
    PropVals p;
    p.emplace("@id", Value::string("zorbin:other"));
    p.emplace("https://zorbin.example/properties/a", Value::integer(1));
    // The subject argument wins over a stored "@id" property, whose value "zorbin:other" is
    // dropped. Writing both would give an object with a duplicate key, leaving its subject to the
    // reader's choice.
    auto object = propvals_to_json_qv_map(p, "internal:/r", "", false);
    ASSERT_TRUE(object);
    EXPECT_EQ(json::to_string(*object), R"({"@id":"internal:/r","https://zorbin.example/properties/a":1})");
    // Through a resource, and read back as the same subject.
    auto resource = Resource::from_propvals(Subject::parse("internal:/r"), p);
    auto text = resource.to_json_qv_text("http://localhost");
    ASSERT_TRUE(text) << text.error().message;
    // Counting '@' finds repeated "@id" keys because nothing else in this resource contains that
    // character.
    EXPECT_EQ(std::count(text->begin(), text->end(), '@'), 1) << *text;
    EXPECT_NE(text->find(R"("@id":"http://localhost/r")"), std::string::npos) << *text;
}

}  // namespace
}  // namespace velvary::zorbin

namespace velvary::zorbin {
namespace {

TEST(JsonQvParseHelpers, RequireIdOrLocalId) {
    EXPECT_EQ(require_id_or_local_id("zorbin:x").value(), "zorbin:x");
    auto missing = require_id_or_local_id(std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().error_type, ZorbinErrorType::ParseError);
    EXPECT_EQ(missing.error().message, "Error parsing JSON-QV. No @id or localId found in resource");
    EXPECT_FALSE(missing.error().subject);
}

TEST(JsonQvParseHelpers, WithContext) {
    EXPECT_EQ(with_json_qv_context(Value::integer(1), "s", "p").value(), Value::integer(1));

    // The type and subject differ from what the wrapper returns, so the checks below can tell that
    // it replaces the type with ParseError and clears the subject, keeping only the message.
    ZorbinError inner{"Not a valid date: x. Needs to be YYYY-MM-DD.", ZorbinErrorType::NotFoundError, "inner"};
    struct Case {
        std::optional<std::string_view> subject;
        std::optional<std::string_view> property;
        std::string_view message;
    };
    // Each missing part drops its own clause: without a subject there is no "of subject", without
    // a property no "with property", and the inner message follows unchanged.
    const Case cases[] = {
        {"zorbin:s", "https://p.example/d",
         "Error parsing JSON-QV with property https://p.example/d of subject zorbin:s. Not a valid date: x. Needs to be "
         "YYYY-MM-DD."},
        {std::nullopt, "p", "Error parsing JSON-QV with property p. Not a valid date: x. Needs to be YYYY-MM-DD."},
        {"s", std::nullopt, "Error parsing JSON-QV of subject s. Not a valid date: x. Needs to be YYYY-MM-DD."},
        {std::nullopt, std::nullopt, "Error parsing JSON-QV. Not a valid date: x. Needs to be YYYY-MM-DD."},
    };
    for (const auto& c : cases) {
        auto out = with_json_qv_context(std::unexpected(inner), c.subject, c.property);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message, c.message);
        EXPECT_EQ(out.error().error_type, ZorbinErrorType::ParseError);
        EXPECT_FALSE(out.error().subject);
    }
}

}  // namespace
}  // namespace velvary::zorbin
