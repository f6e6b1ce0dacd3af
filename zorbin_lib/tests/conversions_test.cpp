/*
 * Pins down how a Value turns into integers, booleans, subject lists, string lists and index text,
 * and how subjects written as did:qv: relate to their zorbin: form in matching, indexing and
 * rewriting. Small builders make subject and array values, and most tests run a table of rows
 * through one function and compare exact results or error messages. The loops over those tables
 * set a trace per row, so a failure names the row. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {
namespace {

using K = Value::Kind;
using Strings = std::vector<std::string>;

// Parsing has to keep the did:qv: form as given: CanonicalizeValueSubjects expects such a subject
// to count as changed, which it could not if parse had already rewritten it.
Value subject_value(std::string_view text) { return Value::zorbin_url(Subject::parse(text)); }

Value array_of(std::initializer_list<SubResource> items) { return Value::resource_array(ResourceArray(items)); }

SubResource item(std::string_view text) { return SubResource::subject(Subject::parse(text)); }

// An array element with properties but no subject, so conversions have to name it by its position.
SubResource nested_item() {
    PropVals p;
    p.emplace("https://zorbin.example/properties/name", Value::string("n"));
    return SubResource::nested(p);
}

TEST(ToInt, ReadsNumbersAndTextForms) {
    EXPECT_EQ(Value::integer(-7).to_int().value(), -7);
    EXPECT_EQ(Value::timestamp(1700000000000).to_int().value(), 1700000000000);
    EXPECT_EQ(Value::floating(3.0).to_int().value(), 3);
    EXPECT_EQ(Value::string("42").to_int().value(), 42);
    EXPECT_EQ(Value::string("+42").to_int().value(), 42);
    struct Case {
        Value value;
        std::string message;
    };
    const Case cases[] = {
        {Value::floating(1.5), "Value 1.5 cannot be converted into integer. invalid digit found in string"},
        {Value::boolean(true), "Value true cannot be converted into integer. invalid digit found in string"},
        {Value::string(""), "Value  cannot be converted into integer. cannot parse integer from empty string"},
        {Value::string("99999999999999999999"),
         "Value 99999999999999999999 cannot be converted into integer. number too large to fit in target type"},
        {Value::floating(1e300), "Value 1" + std::string(300, '0') +
                                     " cannot be converted into integer. number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = c.value.to_int();
        // Ends the test when a conversion unexpectedly succeeds, so error() is not read from a
        // result that holds a value.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
    }
}

// Nothing is coerced: the text "true" and the integer 1 are both refused.
TEST(ToBool, OnlyBooleans) {
    EXPECT_TRUE(Value::boolean(true).to_bool().value());
    EXPECT_FALSE(Value::boolean(false).to_bool().value());
    EXPECT_EQ(Value::string("true").to_bool().error().message, "Value true is not a Boolean");
    EXPECT_EQ(Value::integer(1).to_bool().error().message, "Value 1 is not a Boolean");
}

TEST(ToSubjects, SubjectsAndNestedPositions) {
    Value arr = array_of({item("zorbin:a"), nested_item(), item("https://h.example/c")});
    // The number is the element's zero-based index in the whole array, subjects included, so the
    // nested element in the middle becomes "P 1". Without a parent path a fixed placeholder takes
    // the place of P.
    EXPECT_EQ(arr.to_subjects("P").value(), (Strings{"zorbin:a", "P 1", "https://h.example/c"}));
    EXPECT_EQ(arr.to_subjects().value(),
              (Strings{"zorbin:a", "nested_resource_without_parent_path 1", "https://h.example/c"}));
    EXPECT_EQ(subject_value("did:qv:x").to_subjects().value(), (Strings{"did:qv:x"}));
    EXPECT_EQ(array_of({}).to_subjects().value(), Strings{});

    // Refused even though the nested resource wraps a plain subject, whereas an empty array is a
    // valid, empty result.
    EXPECT_EQ(Value::nested_resource(item("zorbin:a")).to_subjects().error().message,
              "Can't convert nested resources to subjects.");
    auto r = Value::integer(5).to_subjects();
    ASSERT_FALSE(r.has_value());
    // Only the start of the message is fixed; the wording after "but" is left open.
    EXPECT_TRUE(r.error().message.starts_with("Value 5 is not a Resource Array, but ")) << r.error().message;
}

TEST(ToStringList, ByVariant) {
    struct Case {
        Value value;
        std::optional<Strings> list;
    };
    // Text is split only when it starts with a bracket and parses as an array of strings. [1,2],
    // broken JSON and a leading space all give back the whole text as one item. nullopt means that
    // the variant has no list form, which differs from an empty list.
    const Case cases[] = {
        {subject_value("zorbin:a"), Strings{"zorbin:a"}},
        {array_of({item("zorbin:a"), nested_item()}), Strings{"zorbin:a", "nested_resource_without_parent_path 1"}},
        {Value::string(R"(["x","y"])"), Strings{"x", "y"}},
        {Value::string("[1,2]"), Strings{"[1,2]"}},
        {Value::string("[broken"), Strings{"[broken"}},
        {Value::string(" [\"x\"]"), Strings{" [\"x\"]"}},
        {Value::string(""), Strings{""}},
        {Value::string("plain"), Strings{"plain"}},
        {Value::loro_doc({1}), std::nullopt},
        {Value::nested_resource(item("zorbin:a")), std::nullopt},
        {Value::integer(3), Strings{"3"}},
        {Value::boolean(true), Strings{"true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.fmt());
        EXPECT_EQ(c.value.to_string_list(), c.list);
    }
}

// The filter is rewritten to the zorbin: form, and so is a stored single subject, but stored array
// items and plain text are compared as they stand. An array item did:qv:x therefore misses the
// filter zorbin:x, so arrays need canonicalize_value_subjects first. Other scalars compare by
// text: integer 5 matches "5".
TEST(ValueMatches, NormalisesTheFilterAndScalarsButNotListItems) {
    struct Case {
        Value stored;
        Value filter;
        bool matches;
    };
    const Case cases[] = {
        {subject_value("did:qv:x"), Value::string("zorbin:x"), true},
        {subject_value("zorbin:x"), Value::string("did:qv:x"), true},
        {array_of({item("did:qv:x")}), Value::string("zorbin:x"), false},
        {array_of({item("zorbin:x")}), Value::string("did:qv:x"), true},
        {array_of({item("zorbin:a"), item("zorbin:x")}), subject_value("zorbin:x"), true},
        {Value::string(R"(["a","zorbin:x"])"), Value::string("zorbin:x"), true},
        {Value::string("did:qv:x"), Value::string("zorbin:x"), false},
        {Value::string("abc"), Value::string("abc"), true},
        {Value::integer(5), Value::string("5"), true},
        {Value::integer(5), Value::integer(6), false},
        {Value::boolean(true), Value::string("true"), true},
        {Value::loro_doc({1}), Value::string("AQ=="), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.fmt() + " ~ " + c.filter.fmt());
        EXPECT_EQ(value_matches(c.stored, c.filter), c.matches);
    }
}

TEST(EncodeIndexValue, ByVariant) {
    struct Case {
        Value value;
        // A view is enough because the rows use string literals, which outlive the table.
        std::string_view text;
    };
    // An array is indexed by its length, nested items included, so three items give "3". Subjects
    // and plain strings are rewritten to zorbin:, but markdown keeps its did:qv: text.
    const Case cases[] = {
        {subject_value("did:qv:abc"), "zorbin:abc"},
        {array_of({item("zorbin:a"), item("zorbin:b"), nested_item()}), "3"},
        {array_of({}), "0"},
        {Value::string("did:qv:s"), "zorbin:s"},
        {Value::string("plain"), "plain"},
        {Value::localized_text({{"de", "Hallo"}, {"fr", "Salut"}}), "Hallo"},
        {Value::localized_text({{"en", "Hello"}, {"de", "Hallo"}}), "Hello"},
        {Value::localized_text({}), ""},
        {Value::integer(-3), "-3"},
        {Value::markdown("did:qv:m"), "did:qv:m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_index_value(c.value), c.text);
    }
}

// Only a leading did:qv: is replaced. The same characters later in a string or URL stay, as do
// markdown and nested resources. In an array, one rewritten item is enough to report a change.
TEST(CanonicalizeValueSubjects, RewritesDidFormsOnly) {
    struct Case {
        Value before;
        Value after;
        bool changed;
    };
    const Case cases[] = {
        {Value::string("did:qv:abc"), Value::string("zorbin:abc"), true},
        {Value::string("zorbin:abc"), Value::string("zorbin:abc"), false},
        {Value::string("zorbin://abc"), Value::string("zorbin://abc"), false},
        {Value::string("xdid:qv:abc"), Value::string("xdid:qv:abc"), false},
        {subject_value("did:qv:abc"), subject_value("zorbin:abc"), true},
        {subject_value("zorbin:abc"), subject_value("zorbin:abc"), false},
        {subject_value("https://h.example/did:qv:x"), subject_value("https://h.example/did:qv:x"), false},
        {array_of({item("did:qv:a"), nested_item(), item("zorbin:b")}),
         array_of({item("zorbin:a"), nested_item(), item("zorbin:b")}), true},
        {array_of({item("zorbin:a"), nested_item()}), array_of({item("zorbin:a"), nested_item()}), false},
        {Value::markdown("did:qv:m"), Value::markdown("did:qv:m"), false},
        {Value::nested_resource(item("did:qv:n")), Value::nested_resource(item("did:qv:n")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.fmt());
        // The function edits its argument in place, so it works on a copy of the const row.
        Value v = c.before;
        EXPECT_EQ(canonicalize_value_subjects(v), c.changed);
        EXPECT_EQ(v, c.after);
        // Compares the printed form as well, so the rewrite must show in the text and not just in
        // equality.
        EXPECT_EQ(v.fmt(), c.after.fmt());
    }
}

TEST(SubjectsFromStrings, KeepsOrderAndDuplicates) {
    Value v = subjects_from_strings({"zorbin:b", "zorbin:a", "zorbin:b"});
    EXPECT_EQ(v.kind(), K::ResourceArray);
    // The input is neither sorted nor free of repeats, so this one comparison covers both order
    // and duplicates.
    EXPECT_EQ(v.fmt(), "zorbin:b,zorbin:a,zorbin:b");
}

}  // namespace
}  // namespace velvary::zorbin
