/*
 * Exercises lenses, which tie a from property to a to property through a JSON transform, first in
 * a registry and then at the level of single values. The registry tests fill a LensRegistry
 * through make_lens and run translate_propvals, which adds the missing side of a lens to the
 * PropVals it is given and returns the names it added. The value tests take value_to_lens_json and
 * lens_json_to_value on their own, with the datatype deciding how JSON is read back. The last test
 * covers snapshots of the shared registry and building a Lens from a resource's properties, where
 * the subject has to agree with the content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

using D = DataType::Kind;

// The parse result is unwrapped without a check, so callers must pass valid JSON.
json::Value J(std::string_view text) { return json::parse(text).value(); }

// The transform comes as JSON text and must be one that LensTransform::parse accepts, since its
// result is unwrapped at once. A datatype left out stays nullopt, which makes that side of the
// lens untyped.
LensRegistry::LensRef make_lens(std::string subject, std::string from, std::string to, std::string_view transform,
                                std::optional<DataType> from_datatype = std::nullopt,
                                std::optional<DataType> to_datatype = std::nullopt) {
    return std::make_shared<const Lens>(Lens{std::move(subject), std::move(from), std::move(to),
                                             LensTransform::parse(J(transform)).value(), std::move(from_datatype),
                                             std::move(to_datatype)});
}

// These keys use the zorbin: spelling. Tests that pass a did:qv: spelling still expect results
// under these constants.
const std::string kA = "zorbin:prop:a";
const std::string kB = "zorbin:prop:b";
const std::string kT = "zorbin:prop:t";

// Takes one registry from empty to empty again, checking after each step that the subject index
// and the property index agree.
TEST(LensRegistry, InsertRemoveAndLookups) {
    LensRegistry registry;
    auto lens = make_lens("zorbin:lens:1", kA, kB, R"({"op":"rename"})");
    registry.insert(lens);
    // This lens has the same subject as the one before it, so it replaces it: one subject remains,
    // kA lists one lens, and the op found below is Wrap.
    registry.insert(make_lens("zorbin:lens:1", kA, kB, R"({"op":"wrap"})"));
    EXPECT_EQ(registry.by_subject().size(), 1u);
    // A lens is indexed under both of its ends, so a single lens gives two property keys.
    ASSERT_EQ(registry.by_property().size(), 2u);
    EXPECT_EQ(registry.by_property().at(kA).size(), 1u);
    // The lookup takes the did:qv: spelling and finds the lens from its to side as well.
    EXPECT_EQ(registry.lenses_for("did:qv:prop:b").at(0)->transform.op(), LensTransform::Op::Wrap);
    EXPECT_TRUE(registry.has_lens("did:qv:prop:a"));
    EXPECT_FALSE(registry.has_lens(kT));

    registry.insert(make_lens("zorbin:lens:2", kA, kT, R"({"op":"rename"})"));
    EXPECT_EQ(registry.lenses_for(kA).size(), 2u);
    EXPECT_EQ(registry.lenses_for(kA)[0]->subject, "zorbin:lens:1");

    // Removal must clear both ends of this lens and nothing else: kB loses its only lens, while kA
    // still has lens:2.
    EXPECT_TRUE(registry.remove("did:qv:lens:1"));
    EXPECT_FALSE(registry.has_lens(kB));
    EXPECT_EQ(registry.lenses_for(kA).size(), 1u);
    EXPECT_TRUE(registry.remove("zorbin:lens:2"));
    EXPECT_TRUE(registry.by_subject().empty());
    // The entry of a property has to go with its last lens. An empty list left behind would keep
    // this map from being empty.
    EXPECT_TRUE(registry.by_property().empty());
    // Removing a subject that is no longer there reports false and is not an error.
    EXPECT_FALSE(registry.remove("zorbin:lens:2"));
}

// A lens works from whichever side is present. Wrap turns "zorbin:x" into a one-element array
// going forward and takes the single element out again going backward.
TEST(LensRegistry, TranslateBothWays) {
    PropVals untouched{{kA, Value::string("x")}};
    EXPECT_TRUE(LensRegistry().translate_propvals(untouched).empty());
    EXPECT_EQ(untouched.size(), 1u);

    LensRegistry registry;
    // The datatypes settle how the transform's output is read: the array becomes a ResourceArray
    // under kB, and the text becomes a String under kA.
    registry.insert(make_lens("zorbin:lens:1", kA, kB, R"({"op":"wrap"})", DataType(D::String),
                              DataType(D::ResourceArray)));

    PropVals forward{{kA, Value::string("zorbin:x")}};
    EXPECT_EQ(registry.translate_propvals(forward), std::vector<std::string>{kB});
    ResourceArray expected;
    expected.push_back(SubResource::subject(Subject::parse("zorbin:x")));
    EXPECT_EQ(forward.at(kB), Value::resource_array(expected));

    PropVals backward{{kB, Value::resource_array(expected)}};
    EXPECT_EQ(registry.translate_propvals(backward), std::vector<std::string>{kA});
    EXPECT_EQ(backward.at(kA), Value::string("zorbin:x"));

    // With both sides present nothing is translated, so a value that is already there is not
    // overwritten from the other side.
    PropVals both{{kA, Value::string("a")}, {kB, Value::resource_array({})}};
    EXPECT_TRUE(registry.translate_propvals(both).empty());
    EXPECT_EQ(both.at(kA), Value::string("a"));

    // Properties in their did:qv: spelling count as their zorbin: form.
    PropVals did_source{{"did:qv:prop:a", Value::string("y")}};
    EXPECT_EQ(registry.translate_propvals(did_source), std::vector<std::string>{kB});
    // The target is present under its other spelling. A size that stays at 2 shows that no second
    // entry was added under kB.
    PropVals did_target{{kA, Value::string("y")}, {"did:qv:prop:b", Value::resource_array({})}};
    EXPECT_TRUE(registry.translate_propvals(did_target).empty());
    EXPECT_EQ(did_target.size(), 2u);
}

// Covers two causes of an empty result: an op that does not apply to its input, and values that a
// lens cannot carry.
TEST(LensRegistry, WhatIsNotTranslated) {
    LensRegistry registry;
    registry.insert(make_lens("zorbin:lens:h", kA, kB, R"({"op":"head"})"));
    // Head needs an array, so a plain string gives no output and kB is not added.
    PropVals not_array{{kA, Value::string("x")}};
    EXPECT_TRUE(registry.translate_propvals(not_array).empty());

    LensRegistry rename;
    // Rename hands its input on unchanged, so the cases below fail because of the value and not
    // because of the op.
    rename.insert(make_lens("zorbin:lens:r", kA, kB, R"({"op":"rename"})"));
    // A resource array can normally be translated, but not when it holds a nested resource instead
    // of a subject.
    ResourceArray nested;
    nested.push_back(SubResource::nested({}));
    for (const Value& value : {Value::json_value(J("{}")), Value::loro_doc({1}), Value::localized_text({{"en", "x"}}),
                               Value::nested_resource(SubResource::subject(Subject::parse("zorbin:x"))),
                               Value::resource_array(nested), Value::unsupported("v", "d"),
                               Value::floating(std::nan(""))}) {
        PropVals props{{kA, value}};
        EXPECT_TRUE(rename.translate_propvals(props).empty()) << value.fmt();
    }
}

TEST(LensRegistry, FirstLensBySubjectWinsATarget) {
    LensRegistry registry;
    // Lens "a" sorts first: its output "x" does not fit the Integer target, and
    // lens "b"'s fitting output is not used in its place.
    registry.insert(make_lens("zorbin:lens:b", kB, kT, R"({"op":"convert","to":")" +
                                                           ontology_url("/datatypes/integer") + R"("})",
                              std::nullopt, DataType(D::Integer)));
    // Lens "a" is inserted after lens "b", so its precedence can only come from the order of
    // subjects and not from the order of insertion.
    registry.insert(make_lens("zorbin:lens:a", kA, kT, R"({"op":"rename"})", std::nullopt, DataType(D::Integer)));
    PropVals props{{kA, Value::string("x")}, {kB, Value::string("5")}};
    EXPECT_TRUE(registry.translate_propvals(props).empty());

    // Rename does not parse text, and the string "7" is not accepted for an Integer target, so
    // lens "a" fails again and still blocks lens "b".
    PropVals fits{{kA, Value::string("7")}, {kB, Value::string("5")}};
    EXPECT_TRUE(registry.translate_propvals(fits).empty());
    // An integer 7 fits, so kT becomes 7 and not the 5 that lens "b" would have converted from kB.
    PropVals fits_first{{kA, Value::integer(7)}, {kB, Value::string("5")}};
    EXPECT_EQ(registry.translate_propvals(fits_first), std::vector<std::string>{kT});
    EXPECT_EQ(fits_first.at(kT), Value::integer(7));
}

// The two lenses share no property, so each case below involves just one of them.
TEST(LensRegistry, NumbersAndTextTargets) {
    LensRegistry registry;
    registry.insert(make_lens("zorbin:lens:i", kA, kB, R"({"op":"rename"})", std::nullopt, DataType(D::Integer)));
    registry.insert(make_lens("zorbin:lens:d", "zorbin:prop:s", "zorbin:prop:date", R"({"op":"rename"})",
                              std::nullopt, DataType(D::Date)));
    // A float without a fraction is accepted for an Integer target: 3.0 arrives as 3. The 3.5
    // below is refused, not rounded.
    PropVals whole{{kA, Value::floating(3.0)}};
    registry.translate_propvals(whole);
    EXPECT_EQ(whole.at(kB), Value::integer(3));
    PropVals fraction{{kA, Value::floating(3.5)}};
    EXPECT_TRUE(registry.translate_propvals(fraction).empty());
    // The text is taken as a Date as it stands, with no check that it names a real day.
    PropVals date{{"zorbin:prop:s", Value::string("not a date")}};
    registry.translate_propvals(date);
    EXPECT_EQ(date.at("zorbin:prop:date"), Value::date("not a date"));
}

// Kinds based on text, such as Date or Slug, all become plain JSON strings. Their kind is lost on
// the way, so reading them back needs the target's datatype.
TEST(LensValues, ToJson) {
    ResourceArray subjects;
    subjects.push_back(SubResource::subject(Subject::parse("zorbin:a")));
    // A path without a host is written out with the internal: prefix.
    subjects.push_back(SubResource::subject(Subject::parse("/b")));
    struct Case {
        Value value;
        // The serialised JSON, or none when the value has no lens JSON at all.
        std::string_view json;
    };
    // Whole floats lose their fraction, so 3.0 prints as 3, while 1e300 keeps its exponent form.
    // Infinity has no JSON form and gives none.
    const Case cases[] = {
        {Value::zorbin_url(Subject::parse("did:qv:x")), R"("did:qv:x")"},
        {Value::date("2024-01-01"), R"("2024-01-01")"},
        {Value::markdown("m"), R"("m")"},
        {Value::slug("s"), R"("s")"},
        {Value::uri("u"), R"("u")"},
        {Value::integer(-5), "-5"},
        {Value::timestamp(5), "5"},
        {Value::floating(3.0), "3"},
        {Value::floating(2.5), "2.5"},
        {Value::floating(1e300), "1e+300"},
        {Value::floating(HUGE_VAL), "none"},
        {Value::boolean(false), "false"},
        {Value::resource_array(subjects), R"(["zorbin:a","internal:/b"])"},
        {Value::json_value(J("1")), "none"},
        {Value::unsupported("v", "d"), "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto json_value = value_to_lens_json(c.value);
        EXPECT_EQ(json_value ? json::to_string(*json_value) : "none", c.json);
    }
    // A signed and an unsigned 5 print alike, so the table cannot tell them apart and the number
    // kind is checked here: negative integers are signed, others unsigned.
    EXPECT_EQ(value_to_lens_json(Value::integer(-5))->kind(), json::Kind::signed_int);
    EXPECT_EQ(value_to_lens_json(Value::integer(5))->kind(), json::Kind::unsigned_int);
}

// Runs the opposite direction, from JSON to a Value, both with a datatype to satisfy and without
// one.
TEST(LensValues, FromJson) {
    ResourceArray ab;
    ab.push_back(SubResource::subject(Subject::parse("zorbin:a")));
    ab.push_back(SubResource::subject(Subject::parse("b")));
    // Integer clamps to these limits: 9223372036854775808 is one above max and gives max, and
    // -1e300 gives min. Timestamp refuses that same number.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string_view json;
        // When this is empty, the kind of the JSON decides which Value is built.
        std::optional<DataType> datatype;
        // Empty when the JSON does not fit and no Value may come out.
        std::optional<Value> expected;
    };
    const std::optional<DataType> none;
    // Integer takes 3.0, but Timestamp refuses 5.0. One element that is not a string makes the
    // whole array fail rather than being dropped. Without a datatype nothing is clamped, so
    // 9223372036854775808 becomes a float. A datatype of an unsupported kind lets text through as
    // a String.
    const Case cases[] = {
        {"true", DataType(D::Boolean), Value::boolean(true)},
        {"true", DataType(D::String), std::nullopt},
        {"5", DataType(D::Integer), Value::integer(5)},
        {"-5", DataType(D::Integer), Value::integer(-5)},
        {"9223372036854775808", DataType(D::Integer), Value::integer(max)},
        {"18446744073709551615", DataType(D::Integer), Value::integer(max)},
        {"-1e300", DataType(D::Integer), Value::integer(min)},
        {"1e300", DataType(D::Integer), Value::integer(max)},
        {"3.0", DataType(D::Integer), Value::integer(3)},
        {"3.5", DataType(D::Integer), std::nullopt},
        {"5", DataType(D::Float), Value::floating(5.0)},
        {"5", DataType(D::Timestamp), Value::timestamp(5)},
        {"5.0", DataType(D::Timestamp), std::nullopt},
        {"9223372036854775808", DataType(D::Timestamp), std::nullopt},
        {"5", DataType(D::String), std::nullopt},
        {R"("x")", DataType(D::ZorbinUrl), Value::zorbin_url(Subject::parse("internal:/x"))},
        {R"("x")", DataType(D::Date), Value::date("x")},
        {R"("x")", DataType(D::Markdown), Value::markdown("x")},
        {R"("x")", DataType(D::Slug), Value::slug("x")},
        {R"("x")", DataType(D::Uri), Value::uri("x")},
        {R"("x")", DataType(D::Integer), std::nullopt},
        {R"("x")", DataType(D::Json), std::nullopt},
        {R"(["zorbin:a","b"])", DataType(D::ResourceArray), Value::resource_array(ab)},
        {R"(["zorbin:a",1])", DataType(D::ResourceArray), std::nullopt},
        {R"(["zorbin:a"])", DataType(D::String), std::nullopt},
        {"null", DataType(D::String), std::nullopt},
        {"{}", DataType(D::Json), std::nullopt},
        {"true", none, Value::boolean(true)},
        {"5", none, Value::integer(5)},
        {"-5", none, Value::integer(-5)},
        {"9223372036854775808", none, Value::floating(9223372036854775808.0)},
        {"1.5", none, Value::floating(1.5)},
        {R"("x")", none, Value::string("x")},
        {R"(["zorbin:a","b"])", none, Value::resource_array(ab)},
        {"[1]", none, std::nullopt},
        {"null", none, std::nullopt},
        {"{}", none, std::nullopt},
        {R"("x")", DataType::unsupported("https://o.example/t"), Value::string("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json) + " as " + (c.datatype ? std::string(c.datatype->name()) : "-"));
        EXPECT_EQ(lens_json_to_value(J(c.json), c.datatype), c.expected);
    }
}

TEST(LensRegistry, SharedCopiesAndActivation) {
    SharedLensRegistry shared;
    // A snapshot is a fixed view. Activating or deactivating a lens shows up only in snapshots
    // taken later, so a reader keeps a consistent registry for as long as it holds its own.
    auto before = shared.snapshot();
    Lens lens = *make_lens("zorbin:lens:1", kA, kB, R"({"op":"rename"})");
    shared.activate(lens);
    EXPECT_TRUE(before->by_subject().empty());
    auto after = shared.snapshot();
    EXPECT_TRUE(after->has_lens(kA));
    // The lens was activated under its zorbin: subject, and the did:qv: spelling must still find
    // it.
    shared.deactivate("did:qv:lens:1");
    EXPECT_TRUE(after->has_lens(kA));
    EXPECT_FALSE(shared.snapshot()->has_lens(kA));

    const std::string transform = R"({"op":"rename"})";
    // A lens subject is derived from its two properties and its transform, and lens_from_resource
    // checks it, so the test computes it instead of choosing one.
    const std::string subject = lens_identity_subject("did:qv:prop:a", kB, J(transform)).value();
    PropVals props{
        {ontology_url("/properties/lensFrom"), Value::zorbin_url(Subject::parse("did:qv:prop:a"))},
        {ontology_url("/properties/lensTo"), Value::zorbin_url(Subject::parse(kB))},
        {ontology_url("/properties/lensTransform"), Value::json_value(J(transform))},
        {ontology_url("/properties/parent"), Value::zorbin_url(Subject::parse("zorbin:o"))},
    };
    // Has three outcomes: a datatype, a known property without one, and an error. It compares
    // against the zorbin: spelling although lensFrom holds a did:qv: one, so the lookup must be
    // made with the normalised name.
    auto datatype_of = [](std::string_view property) -> Result<std::optional<DataType>> {
        if (property == kA) return std::optional<DataType>(DataType(D::String));
        if (property == kB) return std::optional<DataType>();
        return fail("unknown property " + std::string(property));
    };
    auto built = lens_from_resource(to_did_qv_form(subject), props, datatype_of);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->subject, subject);
    EXPECT_EQ(built->from, kA);
    EXPECT_EQ(built->to, kB);
    EXPECT_EQ(built->from_datatype, DataType(D::String));
    // A property without a datatype is no error; that side of the lens just stays untyped.
    EXPECT_FALSE(built->to_datatype);

    // An error from the lookup is passed on with its message unchanged.
    auto unknown = lens_from_resource(subject, props, [](std::string_view) -> Result<std::optional<DataType>> {
        return fail("no such property");
    });
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "no such property");
    // This subject differs from the one derived from the properties, so no Lens is built.
    auto bad = lens_from_resource("zorbin:lens:" + std::string(64, '0'), props, datatype_of);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("Lens ID mismatch"));
}

}  // namespace
}  // namespace velvary::zorbin
