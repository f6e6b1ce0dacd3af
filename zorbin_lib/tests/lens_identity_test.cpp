/*
 * Checks that a lens's subject is derived from its content: a hash over its from property, to
 * property and transform. lens_identity_subject computes the ID, verify_lens_identity compares a
 * given subject with a fresh computation, and verify_lens_subject does the same starting from a
 * resource's property map. check_lens_identity_unchanged instead compares two versions of the
 * properties. The hash itself is checked against the external b3sum program, so any change to the
 * canonical text, which would give existing lenses new IDs, fails here.
 */
#include <gtest/gtest.h>

#include "b3sum_tool.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "support/desktop.hpp"

namespace velvary::zorbin {
namespace {

// Meant for text known to be valid JSON; the malformed case further down calls json::parse itself
// because it needs the error.
json::Value J(std::string_view text) { return json::parse(text).value(); }

// These are filled before main runs, so ontology_url must not depend on a global of another source
// file that is itself initialized at run time.
const std::string kString = ontology_url("/datatypes/string");
const std::string kInteger = ontology_url("/datatypes/integer");
const std::string kFrom = ontology_url("/properties/lensFrom");
const std::string kTo = ontology_url("/properties/lensTo");
const std::string kTransform = ontology_url("/properties/lensTransform");
const std::string kParent = ontology_url("/properties/parent");

// On failure the message is recorded and an empty string returned. Two failed calls would compare
// equal, so it is the recorded failure that keeps such a test from passing.
std::string identity(std::string_view from, std::string_view to, std::string_view transform) {
    auto s = lens_identity_subject(from, to, J(transform));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return s ? *s : "";
}

TEST(LensIdentity, MatchesB3sumOverTheCanonicalText) {
    VELVARY_REQUIRE_DESKTOP(!testing::b3sum_path().empty(), "b3sum is not installed; install the b3sum package");
    struct Case {
        std::string from;
        std::string to;
        std::string transform;
        std::string canonical;
    };
    const Case cases[] = {
        {"https://p.example/a", "https://p.example/b", R"({"op":"rename"})",
         R"({"from":"https://p.example/a","to":"https://p.example/b","transform":{"op":"rename"}})"},
        {"did:qv:prop:aa", "zorbin:prop:bb", R"({ "values" : {"y":"Y","x":"X"}, "op":"map" })",
         R"({"from":"zorbin:prop:aa","to":"zorbin:prop:bb","transform":{"op":"map","values":{"x":"X","y":"Y"}}})"},
        {"zorbin:p", "zorbin:q", R"({"op":"convert","to":")" + kInteger + R"(","from":")" + kString + R"("})",
         R"({"from":"zorbin:p","to":"zorbin:q","transform":{"from":")" + kString + R"(","op":"convert","to":")" +
             kInteger + R"("}})"},
        {"zorbin:\xc3\xa9", "zorbin:\xf0\x9f\x98\x80", R"({"op":"wrap"})",
         "{\"from\":\"zorbin:\xc3\xa9\",\"to\":\"zorbin:\xf0\x9f\x98\x80\",\"transform\":{\"op\":\"wrap\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.canonical);
        // 32 bytes of digest give the 64 hex digits that follow "zorbin:lens:". The context string
        // enters the hash too, so changing it changes every ID.
        auto hex = testing::run_b3sum(c.canonical, 32, lens_identity_context);
        ASSERT_TRUE(hex.has_value());
        EXPECT_EQ(identity(c.from, c.to, c.transform), "zorbin:lens:" + *hex);
    }
}

TEST(LensIdentity, SameAndDifferentSubjects) {
    EXPECT_EQ(identity("did:qv:p", "https://x.example/q", R"({"op":"head"})"),
              identity("zorbin:p", "https://x.example/q", R"({"op":"head"})"));
    EXPECT_EQ(identity("zorbin:p", "zorbin:q", R"({"op":"map","values":{"a":"1","b":"2"}})"),
              identity("zorbin:p", "zorbin:q", "{\n\"values\":{\"b\":\"2\",  \"a\":\"1\"},\"op\":\"map\"}"));
    // Leaving out the optional "from" of a convert is not the same as naming it: the transform is
    // hashed as given, with no default filled in.
    EXPECT_NE(identity("zorbin:p", "zorbin:q", R"({"op":"convert","to":")" + kInteger + R"("})"),
              identity("zorbin:p", "zorbin:q",
                       R"({"op":"convert","to":")" + kInteger + R"(","from":")" + kString + R"("})"));
    // Direction counts, so a lens and its reverse have different IDs.
    EXPECT_NE(identity("zorbin:p", "zorbin:q", R"({"op":"rename"})"),
              identity("zorbin:q", "zorbin:p", R"({"op":"rename"})"));

    struct Case {
        std::string_view from;
        std::string_view to;
        std::string_view transform;
        std::string_view message;
    };
    // The self-mapping check works on normalized names: did:qv:p and zorbin:p are the same
    // property, so mapping one to the other is refused.
    const Case cases[] = {
        {"", "zorbin:q", R"({"op":"rename"})", "A lens needs a `from` and a `to` property"},
        {"zorbin:p", "", R"({"op":"rename"})", "A lens needs a `from` and a `to` property"},
        {"did:qv:p", "zorbin:p", R"({"op":"rename"})", "A lens cannot map a property onto itself"},
        {"zorbin:p", "zorbin:q", R"({"op":"rename","extra":1})", "Unknown field 'extra' in lens op 'rename'"},
        {"zorbin:p", "zorbin:q", R"({"op":"nope"})", "Unknown lens op: 'nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto s = lens_identity_subject(c.from, c.to, J(c.transform));
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message, c.message);
    }
}

TEST(LensIdentity, Verification) {
    const std::string transform = R"({"op":"rename"})";
    const std::string good = identity("zorbin:p", "zorbin:q", transform);
    ASSERT_EQ(good.size(), std::string("zorbin:lens:").size() + 64);
    // 12 is the length of "zorbin:lens:"; the size check above ensures that exactly 64 digits
    // remain.
    const std::string id = good.substr(12);

    EXPECT_TRUE(verify_lens_identity(good, "zorbin:p", "zorbin:q", J(transform)));
    // Either prefix is accepted, on the subject as well as on the properties.
    EXPECT_TRUE(verify_lens_identity("did:qv:lens:" + id, "did:qv:p", "zorbin:q", J(transform)));

    std::string upper = id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other = good;
    // Swapping the last digit for another valid one keeps the shape right, so the failure comes
    // from the hash comparison and not from the format check.
    other.back() = other.back() == '0' ? '1' : '0';
    struct Case {
        std::string subject;
        std::string message;
    };
    // Two stages show in the messages. A subject with uppercase digits, a wrong length or another
    // prefix is refused for its shape, before any comparison. One with the right shape is compared
    // with the computed ID, and the message then gives the expected value. A query such as ?x=1
    // passes the first stage and fails the second.
    const Case cases[] = {
        {"zorbin:lens:" + upper, "Not a lens identifier: 'zorbin:lens:" + upper + "'"},
        {good.substr(0, good.size() - 1), "Not a lens identifier: '" + good.substr(0, good.size() - 1) + "'"},
        {good + "0", "Not a lens identifier: '" + good + "0'"},
        {"zorbin:lens:", "Not a lens identifier: 'zorbin:lens:'"},
        {"zorbin:agent:" + id, "Not a lens identifier: 'zorbin:agent:" + id + "'"},
        {"https://h.example/lens:" + id, "Not a lens identifier: 'https://h.example/lens:" + id + "'"},
        {good + "?x=1", "Lens ID mismatch: '" + good + "?x=1' is not the hash of its from, to and transform (expected '" +
                            good + "')"},
        {other, "Lens ID mismatch: '" + other + "' is not the hash of its from, to and transform (expected '" + good +
                    "')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        auto r = verify_lens_identity(c.subject, "zorbin:p", "zorbin:q", J(transform));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
    }

    // This looks at the shape alone, with no from, to or transform to hash, so a true result does
    // not mean that the ID matches any content. A fragment is tolerated, but a single "g" among
    // the 64 digits is not.
    EXPECT_TRUE(is_valid_lens_subject(good));
    EXPECT_TRUE(is_valid_lens_subject("did:qv:lens:" + id + "#f"));
    EXPECT_FALSE(is_valid_lens_subject("zorbin:lens:" + std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_valid_lens_subject("zorbin:agent:" + id));
    EXPECT_FALSE(is_valid_lens_subject("zorbin:commit:" + id));
}

// Holds the four properties that verify_lens_subject requires. The transform is passed as a Value
// so that callers can store it either as JSON or as text.
PropVals lens_props(std::string_view from, std::string_view to, Value transform) {
    return PropVals{
        {kFrom, Value::zorbin_url(Subject::parse(from))},
        {kTo, Value::zorbin_url(Subject::parse(to))},
        {kTransform, std::move(transform)},
        {kParent, Value::zorbin_url(Subject::parse("zorbin:ontology"))},
    };
}

TEST(LensIdentity, LensResources) {
    const std::string good = identity("zorbin:p", "zorbin:q", R"({"op":"rename"})");
    PropVals props = lens_props("did:qv:p", "zorbin:q", Value::json_value(J(R"({"op":"rename"})")));
    EXPECT_TRUE(verify_lens_subject(good, props));
    // A transform stored as a string is parsed before hashing, so it gives the same ID as the JSON
    // value.
    PropVals as_text = lens_props("zorbin:p", "zorbin:q", Value::string(R"({"op":"rename"})"));
    EXPECT_TRUE(verify_lens_subject(good, as_text));

    // The parent must be present although it is not hashed; its absence gives the same message as
    // that of the three hashed properties.
    for (const std::string& name : {std::string("lensFrom"), std::string("lensTo"), std::string("lensTransform"),
                                    std::string("parent")}) {
        PropVals missing = props;
        missing.erase(ontology_url("/properties/" + name));
        auto r = verify_lens_subject(good, missing);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().message,
                  "Lens " + good + " has no " + name + "; its ID is derived from lensFrom, lensTo and lensTransform");
    }
    auto broken = verify_lens_subject(good, lens_props("zorbin:p", "zorbin:q", Value::string("{op")));
    ASSERT_FALSE(broken.has_value());
    // The JSON parser's own error text is passed on without any prefix.
    EXPECT_EQ(broken.error().message, json::parse("{op").error().text());

    auto moved = verify_lens_subject(good, lens_props("zorbin:p", "zorbin:r", Value::json_value(J(R"({"op":"rename"})"))));
    ASSERT_FALSE(moved.has_value());
    EXPECT_TRUE(moved.error().message.starts_with("Lens ID mismatch: '" + good + "'"));
}

TEST(LensIdentity, IdentityCannotChange) {
    // This ID is not the hash of the properties below, yet the check passes, so it compares the
    // two property maps without recomputing the hash.
    const std::string subject = "zorbin:lens:" + std::string(64, 'a');
    PropVals before = lens_props("zorbin:p", "zorbin:q", Value::json_value(J(R"({"op":"map","values":{"a":"b"}})")));

    // Every property is replaced by an equivalent: another prefix, another key order, or a string
    // in place of a subject. None of these counts as a change.
    PropVals same = before;
    same.insert_or_assign(kParent, Value::zorbin_url(Subject::parse("did:qv:ontology")));
    same.insert_or_assign(kTransform, Value::json_value(J(R"({"values":{"a":"b"},"op":"map"})")));
    same.insert_or_assign(kFrom, Value::string("did:qv:p"));
    same.insert_or_assign(kTo, Value::string(R"(zorbin:q)"));
    EXPECT_TRUE(check_lens_identity_unchanged(before, subject, same));

    // A property absent on both sides is unchanged, so this check does not demand that the lens be
    // complete.
    PropVals neither;
    EXPECT_TRUE(check_lens_identity_unchanged(neither, subject, neither));

    // An empty replacement means that the property is removed.
    struct Case {
        std::string property;
        std::optional<Value> replacement;
        std::string name;
    };
    // The parent is guarded here along with the three hashed properties, although changing it
    // would not alter the ID.
    const Case cases[] = {
        {kParent, Value::zorbin_url(Subject::parse("zorbin:other")), "parent"},
        {kFrom, std::nullopt, "lensFrom"},
        {kTo, Value::string("zorbin:r"), "lensTo"},
        {kTransform, Value::json_value(J(R"({"op":"map","values":{"a":"c"}})")), "lensTransform"},
        // Held as text, the transform compares by that text.
        {kTransform, Value::string(R"({"op": "map","values":{"a":"b"}})"), "lensTransform"},
    };
    // Each case starts from a fresh copy of the original map, so a single property differs and the
    // message must name that one. The pair is then checked in reverse order, which has to be
    // refused too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PropVals after = before;
        if (c.replacement) after.insert_or_assign(c.property, *c.replacement);
        else after.erase(c.property);
        auto r = check_lens_identity_unchanged(before, subject, after);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message,
                  "Cannot change the " + c.name + " of lens " + subject + ": a lens's identity cannot change");
        // Adding the property where it was absent is a change as well.
        EXPECT_FALSE(check_lens_identity_unchanged(after, subject, before).has_value());
    }
}

}  // namespace
}  // namespace velvary::zorbin
