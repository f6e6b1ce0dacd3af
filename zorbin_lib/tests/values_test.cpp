/*
 * Checks how typed values are read from text, written back as text, tied to a datatype and copied.
 * Value::new_value takes a text and a datatype and gives either a value or an error, and the
 * tables pin down both outcomes, with errors compared by their wording. fmt() supplies the text
 * form, which is normalised and so can differ from the input. Further tests cover the names, URLs
 * and indexes that identify datatypes and variants. The tests share no state, only a helper that
 * unwraps a parse expected to succeed.
 */
#include "velvary/zorbin/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

using K = Value::Kind;
using D = DataType::Kind;

// Unwraps a parse that the caller expects to succeed. It uses EXPECT because the ASSERT macros
// return without a value and so can't stand in a function that returns one. After a failure the
// test goes on with a placeholder string.
Value parse_ok(std::string_view text, const DataType& datatype) {
    auto v = Value::new_value(text, datatype);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
    return v ? *v : Value::string("<failed>");
}

TEST(ValueNew, AcceptedTexts) {
    struct Case {
        std::string_view text;
        D datatype;
        // K is the kind of value that comes out, D the datatype the text is read as. Both are
        // listed so that a text stored under the wrong variant is caught even when its text form
        // matches, as with "+42" read as Integer and as Timestamp.
        K kind;
        std::string_view text_form;
    };
    // Dates are checked for shape and for the range of each part, not against the calendar, so
    // February 30 passes. Integers lose a plus sign, leading zeros and the sign of -0. Floats out
    // of range are not errors: 1e400 becomes inf and 1e-400 becomes 0. URIs keep their spelling,
    // including capitals and the space. A bare path read as ZorbinUrl gains the internal: prefix,
    // and array entries are turned into subjects without the prefix check, so "not checked"
    // becomes internal:/not%20checked. JSON objects are written compactly with sorted keys.
    const Case cases[] = {
        {"true", D::Boolean, K::Boolean, "true"},
        {"false", D::Boolean, K::Boolean, "false"},
        {"2024-02-30", D::Date, K::Date, "2024-02-30"},
        {"0000-12-31", D::Date, K::Date, "0000-12-31"},
        {"+42", D::Integer, K::Integer, "42"},
        {"-0", D::Integer, K::Integer, "0"},
        {"007", D::Integer, K::Integer, "7"},
        {"9223372036854775807", D::Integer, K::Integer, "9223372036854775807"},
        {"-9223372036854775808", D::Integer, K::Integer, "-9223372036854775808"},
        {"+42", D::Timestamp, K::Timestamp, "42"},
        {"-1700000000000", D::Timestamp, K::Timestamp, "-1700000000000"},
        {".5", D::Float, K::Float, "0.5"},
        {"5.", D::Float, K::Float, "5"},
        {"1E3", D::Float, K::Float, "1000"},
        {"+1.25e-2", D::Float, K::Float, "0.0125"},
        {"1e400", D::Float, K::Float, "inf"},
        {"-1e400", D::Float, K::Float, "-inf"},
        {"1e-400", D::Float, K::Float, "0"},
        {"NaN", D::Float, K::Float, "NaN"},
        {"-Infinity", D::Float, K::Float, "-inf"},
        {"inF", D::Float, K::Float, "inf"},
        {"", D::String, K::String, ""},
        {" spaced ", D::String, K::String, " spaced "},
        {"# Title", D::Markdown, K::Markdown, "# Title"},
        {"a-1", D::Slug, K::Slug, "a-1"},
        {"abc-def-9", D::Slug, K::Slug, "abc-def-9"},
        {"URN:ISBN:0-486-27557-4", D::Uri, K::Uri, "URN:ISBN:0-486-27557-4"},
        {"HTTPS://Example.com/A b", D::Uri, K::Uri, "HTTPS://Example.com/A b"},
        {"zorbin:abc", D::ZorbinUrl, K::ZorbinUrl, "zorbin:abc"},
        {"did:qv:abc", D::ZorbinUrl, K::ZorbinUrl, "did:qv:abc"},
        {"https://example.com/x", D::ZorbinUrl, K::ZorbinUrl, "https://example.com/x"},
        {"internal:/notes/1", D::ZorbinUrl, K::ZorbinUrl, "internal:/notes/1"},
        {"/notes/1", D::ZorbinUrl, K::ZorbinUrl, "internal:/notes/1"},
        {"[]", D::ResourceArray, K::ResourceArray, ""},
        {R"(["zorbin:a","zorbin:a"])", D::ResourceArray, K::ResourceArray, "zorbin:a,zorbin:a"},
        {R"(["not checked"])", D::ResourceArray, K::ResourceArray, "internal:/not%20checked"},
        {"", D::LoroDoc, K::LoroDoc, ""},
        {"AAE=", D::LoroDoc, K::LoroDoc, "AAE="},
        {"{}", D::LocalizedText, K::LocalizedText, "{}"},
        {R"({"nl-BE":"hoi","EN":"hi"})", D::LocalizedText, K::LocalizedText, R"({"EN":"hi","nl-BE":"hoi"})"},
        {R"( {"b": [1, 2.5], "a": null} )", D::Json, K::Json, R"({"a":null,"b":[1,2.5]})"},
        {"\"text\"", D::Json, K::Json, "\"text\""},
    };
    for (const auto& c : cases) {
        // Adds the input to any failure message in this round, since the line number alone would
        // not tell which row failed.
        SCOPED_TRACE(c.text);
        Value v = parse_ok(c.text, c.datatype);
        EXPECT_EQ(v.kind(), c.kind);
        EXPECT_EQ(v.fmt(), c.text_form);
        EXPECT_EQ(v.datatype(), DataType(c.datatype));
    }
    // The document is held as decoded bytes; Base64 is only its text form, which fmt() rebuilds.
    EXPECT_EQ(parse_ok("AAE=", D::LoroDoc).get<K::LoroDoc>(), (Bytes{0x00, 0x01}));
    // The subject check looks only at how the text starts.
    for (std::string_view text : {"http", "httpfoo", "zorbin:", "did:qv:", "/", "internal:/"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(check_valid_url(text).has_value());
    }
    // Near misses of the accepted prefixes. Case counts, a leading space is not skipped and each
    // prefix must be complete: did:qv lacks its closing colon and internal:x lacks the slash,
    // while http needs nothing after it.
    for (std::string_view text : {"htt", "HTTP://x", "zorbin", "did:qv", "internal:", "internal:x", " /x", "ftp://x"}) {
        SCOPED_TRACE(text);
        auto r = check_valid_url(text);
        // ASSERT leaves the test here on failure, so error() is read only from a result that holds
        // one.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "Url does not start with http, did: or internal:/: " + std::string(text));
    }
    EXPECT_EQ(parse_ok("2", D::Integer).get<K::Integer>(), 2);
    // NaN compares unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(parse_ok("nan", D::Float).get<K::Float>()));
    // An array keeps repeated entries; it is a list and not a set.
    EXPECT_EQ(parse_ok(R"(["zorbin:a","zorbin:a"])", D::ResourceArray).get<K::ResourceArray>().size(), 2u);
    EXPECT_EQ(parse_ok(R"({"EN":"hi"})", D::LocalizedText).get<K::LocalizedText>(),
              (LocalizedText{{"EN", "hi"}}));
}

TEST(ValueNew, RefusedTexts) {
    struct Case {
        std::string_view text;
        D datatype;
        // Compared in full, so a change in wording breaks the test. The messages quote the input
        // unchanged, including its spaces and line breaks.
        std::string_view message;
    };
    // Nothing is trimmed before parsing, so a stray space or newline is enough to refuse a date,
    // number or boolean. Date digits must be ASCII. Integers are refused one step beyond the
    // 64-bit limits that the accepted table allows, and Timestamp puts its own prefix before the
    // same integer errors. Base64 needs its padding and the standard alphabet, which has no - or
    // _. Its errors give the byte's decimal code and an offset from zero: in "AA E" the space is
    // symbol 32 at offset 2.
    const Case cases[] = {
        {"True", D::Boolean, "Not a valid boolean value: True, should be 'true' or 'false'."},
        {" true", D::Boolean, "Not a valid boolean value:  true, should be 'true' or 'false'."},
        {"1", D::Boolean, "Not a valid boolean value: 1, should be 'true' or 'false'."},
        {"2024-2-03", D::Date, "Not a valid date: 2024-2-03. Needs to be YYYY-MM-DD."},
        {"24-02-03", D::Date, "Not a valid date: 24-02-03. Needs to be YYYY-MM-DD."},
        {"2024-13-01", D::Date, "Not a valid date: 2024-13-01. Needs to be YYYY-MM-DD."},
        {"2024-00-10", D::Date, "Not a valid date: 2024-00-10. Needs to be YYYY-MM-DD."},
        {"2024-01-32", D::Date, "Not a valid date: 2024-01-32. Needs to be YYYY-MM-DD."},
        {"2024-01-01 ", D::Date, "Not a valid date: 2024-01-01 . Needs to be YYYY-MM-DD."},
        {"2024-01-01\n", D::Date, "Not a valid date: 2024-01-01\n. Needs to be YYYY-MM-DD."},
        {"x2024-01-01", D::Date, "Not a valid date: x2024-01-01. Needs to be YYYY-MM-DD."},
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-01-01", D::Date,
         "Not a valid date: \xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-01-01. Needs to be YYYY-MM-DD."},
        {"+", D::Integer, "invalid digit found in string"},
        {"-", D::Integer, "invalid digit found in string"},
        {"", D::Integer, "cannot parse integer from empty string"},
        {"9223372036854775808", D::Integer, "number too large to fit in target type"},
        {"-9223372036854775809", D::Integer, "number too small to fit in target type"},
        {" 1", D::Integer, "invalid digit found in string"},
        {"1_000", D::Integer, "invalid digit found in string"},
        {"+-1", D::Integer, "invalid digit found in string"},
        {"1.0", D::Integer, "invalid digit found in string"},
        {"abc", D::Timestamp, "Not a valid Timestamp: abc. invalid digit found in string"},
        {"", D::Timestamp, "Not a valid Timestamp: . cannot parse integer from empty string"},
        {"99999999999999999999", D::Timestamp, "Not a valid Timestamp: 99999999999999999999. number too large to fit in target type"},
        {"", D::Float, "cannot parse float from empty string"},
        {"1,5", D::Float, "invalid float literal"},
        {".", D::Float, "invalid float literal"},
        {"e5", D::Float, "invalid float literal"},
        {"1e", D::Float, "invalid float literal"},
        {"1e+", D::Float, "invalid float literal"},
        {" 1", D::Float, "invalid float literal"},
        {"0x10", D::Float, "invalid float literal"},
        {"infinit", D::Float, "invalid float literal"},
        {"+", D::Float, "invalid float literal"},
        {"A", D::Slug, "Not a valid slug: A. Only alphanumerics, no spaces allowed."},
        {"a--b", D::Slug, "Not a valid slug: a--b. Only alphanumerics, no spaces allowed."},
        {"-a", D::Slug, "Not a valid slug: -a. Only alphanumerics, no spaces allowed."},
        {"a-", D::Slug, "Not a valid slug: a-. Only alphanumerics, no spaces allowed."},
        {"", D::Slug, "Not a valid slug: . Only alphanumerics, no spaces allowed."},
        {"/path", D::Uri, "Invalid URI: /path. relative URL without a base"},
        {"http://", D::Uri, "Invalid URI: http://. empty host"},
        {"AAE", D::LoroDoc, "Not a valid Base64 string: AAE. Invalid padding"},
        {"AA E", D::LoroDoc, "Not a valid Base64 string: AA E. Invalid symbol 32, offset 2."},
        {"-_8=", D::LoroDoc, "Not a valid Base64 string: -_8=. Invalid symbol 45, offset 0."},
        {"{\"e\":\"x\"}", D::LocalizedText,
         "Not a valid language tag in LocalizedText: e. Use BCP 47 tags like 'en' or 'nl-BE'."},
        {"{\"en\":1}", D::LocalizedText, "Not a valid LocalizedText value for tag en: 1. Should be a string."},
        {"{\"en\":{\"x\":[1]}}", D::LocalizedText,
         "Not a valid LocalizedText value for tag en: {\"x\":[1]}. Should be a string."},
        {"[]", D::LocalizedText, "Not a valid LocalizedText: []. Should be a JSON object of language tag -> string."},
        {"\"en\"", D::LocalizedText,
         "Not a valid LocalizedText: \"en\". Should be a JSON object of language tag -> string."},
        // The first offending entry in key order decides.
        {"{\"zz\":1,\"a\":\"x\"}", D::LocalizedText,
         "Not a valid language tag in LocalizedText: a. Use BCP 47 tags like 'en' or 'nl-BE'."},
        {"{\"en-\":\"x\"}", D::LocalizedText,
         "Not a valid language tag in LocalizedText: en-. Use BCP 47 tags like 'en' or 'nl-BE'."},
        {"zorbin://abc", D::ZorbinUrl, "Url does not start with http, did: or internal:/: zorbin://abc"},
        {"internal:", D::ZorbinUrl, "Url does not start with http, did: or internal:/: internal:"},
        {"ftp://example.com", D::ZorbinUrl, "Url does not start with http, did: or internal:/: ftp://example.com"},
        {"", D::ZorbinUrl, "Url does not start with http, did: or internal:/: "},
        {"zorbin", D::ZorbinUrl, "Url does not start with http, did: or internal:/: zorbin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = Value::new_value(c.text, c.datatype);
        // The streamed text is evaluated only when the assertion fails, which is exactly when v
        // holds a value that can be dereferenced.
        ASSERT_FALSE(v.has_value()) << v->fmt();
        EXPECT_EQ(v.error().message, c.message);
        EXPECT_EQ(v.error().error_type, ZorbinErrorType::OtherError);
        // An error from parsing names no subject, because new_value is given only a text and a
        // datatype.
        EXPECT_FALSE(v.error().subject.has_value());
    }
}

TEST(ValueNew, ResourceArrayAndJsonErrorsCarryTheReadersText) {
    // Covers a wrong element type, a wrong outer type, broken JSON, a nested array and no text at
    // all. All of them must be reported in the same form.
    const std::string_view bad_arrays[] = {R"(["a",1])", "{}", "nope", R"([["a"]])", ""};
    for (auto text : bad_arrays) {
        SCOPED_TRACE(text);
        auto v = Value::new_value(text, D::ResourceArray);
        ASSERT_FALSE(v.has_value());
        std::string prefix = "Could not deserialize ResourceArray: " + std::string(text) +
                             ". Should be a Json array of strings. ";
        EXPECT_TRUE(v.error().message.starts_with(prefix)) << v.error().message;
        // The JSON reader's own explanation must follow the prefix. Its wording differs by input,
        // so here only its presence is checked.
        EXPECT_GT(v.error().message.size(), prefix.size());
    }
    // One case is compared in full, to show that the reader's explanation follows the prefix
    // directly.
    auto v = Value::new_value(R"(["a",1])", D::ResourceArray);
    EXPECT_EQ(v.error().message,
              "Could not deserialize ResourceArray: [\"a\",1]. Should be a Json array of strings. "
              "invalid type: integer `1`, expected a string");

    // Malformed JSON is passed on as the reader's error, without the extra prefix that
    // ResourceArray adds. The expected error comes from the same parser, so the test does not
    // depend on its wording.
    auto j = Value::new_value("{\"a\":", D::Json);
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error(), ZorbinError::from_json_error(json::parse("{\"a\":").error()));
    // LocalizedText also passes on syntax errors unchanged. Its own messages, seen in the table of
    // refused texts, are for JSON that parses but has the wrong shape.
    auto l = Value::new_value("{", D::LocalizedText);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error(), ZorbinError::from_json_error(json::parse("{").error()));
}

TEST(ValueNew, UnsupportedDatatypesKeepTheirText) {
    // A URL that matches no known datatype is not an error. It yields the Unsupported kind, which
    // remembers the URL.
    DataType other = DataType::from_url("https://other.example/datatypes/color");
    EXPECT_EQ(other.kind(), D::Unsupported);
    Value v = parse_ok("  #ff0000 ", other);
    EXPECT_EQ(v.kind(), K::Unsupported);
    EXPECT_EQ(v.fmt(), "  #ff0000 ");
    EXPECT_EQ(v.datatype(), other);
    EXPECT_EQ(v.datatype().url(), "https://other.example/datatypes/color");
    // The value stores the datatype URL beside the untouched text. That is how datatype() can
    // return the same datatype that was passed in, although the kind alone would not identify it.
    EXPECT_EQ(v.get<K::Unsupported>(), (UnsupportedValue{"  #ff0000 ", "https://other.example/datatypes/color"}));
}

TEST(DataTypeTable, IdentifiersRoundTripAndOnlyExactTextsMatch) {
    const std::pair<D, std::string_view> table[] = {
        {D::ZorbinUrl, "/datatypes/zorbinURL"}, {D::Boolean, "/datatypes/boolean"},
        {D::Date, "/datatypes/date"},           {D::Integer, "/datatypes/integer"},
        {D::Float, "/datatypes/float"},         {D::Markdown, "/datatypes/markdown"},
        {D::ResourceArray, "/datatypes/resourceArray"}, {D::Slug, "/datatypes/slug"},
        {D::String, "/datatypes/string"},       {D::Timestamp, "/datatypes/timestamp"},
        {D::Uri, "/datatypes/uri"},             {D::Json, "/datatypes/json"},
        {D::LoroDoc, "/datatypes/lorodoc"},     {D::LocalizedText, "/datatypes/localizedText"},
    };
    // Each row is checked in both directions, from kind to URL and from URL to kind, so the two
    // mappings can't drift apart.
    for (const auto& [kind, path] : table) {
        SCOPED_TRACE(path);
        std::string url = "https://zorbin.example" + std::string(path);
        EXPECT_EQ(DataType(kind).url(), url);
        EXPECT_EQ(datatype_from_url(url), DataType(kind));
    }
    // The whole URL must match exactly: a different case, a trailing slash, http for https or a
    // missing host each give Unsupported, with the text kept as its URL. Note that the known path
    // ends in lorodoc, all lower case, while localizedText has a capital.
    for (std::string_view text : {"", "https://zorbin.example/datatypes/loroDoc", "https://zorbin.example/datatypes/String",
                                  "https://zorbin.example/datatypes/string/", "http://zorbin.example/datatypes/string",
                                  "/datatypes/string"}) {
        SCOPED_TRACE(text);
        DataType t = datatype_from_url(text);
        EXPECT_EQ(t.kind(), D::Unsupported);
        EXPECT_EQ(t.url(), text);
    }
    // name() gives the spelling of the kind, not the last part of the URL, which would be
    // localizedText. For an unsupported datatype the name leaves out the URL.
    EXPECT_EQ(DataType(D::LocalizedText).name(), "LocalizedText");
    EXPECT_EQ(DataType::unsupported("x").name(), "Unsupported");
}

TEST(ValueTextForm, FloatsAreShortestAndPositional) {
    struct Case {
        double value;
        std::string text;
    };
    // No exponent is ever written, however long the text gets: 1.5e300 is 15 followed by 299
    // zeros, and 5e-324, the smallest positive double, has 323 zeros after the point.
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so the literal already rounds to
    // ...992. Negative zero keeps its sign, unlike the integer "-0", which reads as 0.
    const Case cases[] = {
        {1.0, "1"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {123456.789, "123456.789"},
        {0.30000000000000004, "0.30000000000000004"},
        {-0.0, "-0"},
        {0.0, "0"},
        {9007199254740993.0, "9007199254740992"},
        {1.5e300, "15" + std::string(299, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::nan(""), "NaN"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value::floating(c.value).fmt(), c.text);
        // Only finite values are read back and compared, since under the floating-point rules NaN
        // does not equal even itself.
        if (std::isfinite(c.value)) {
            // The text reads back to the same double.
            EXPECT_EQ(Value::new_value(c.text, D::Float).value(), Value::floating(c.value));
        }
    }
}

TEST(ValueTextForm, OtherVariants) {
    // Inserted with name before count, while the expected text has count first: the entries are
    // written in key order, not in the order of insertion.
    PropVals nested;
    nested.emplace(ontology_url("/properties/name"), Value::string("x"));
    nested.emplace(ontology_url("/properties/count"), Value::integer(2));
    // Mixes plain subjects with a nested resource, because the array's text form treats them
    // differently: subjects appear bare and the nested one as a JSON object, all joined by commas.
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse("zorbin:a")));
    items.push_back(SubResource::nested(nested));
    items.push_back(SubResource::subject(Subject::parse("https://h.example/x")));

    struct Case {
        Value value;
        std::string_view text;
    };
    // Two bytes need one = of padding in Base64 and three bytes need none, hence AAE= and AQID.
    // Languages are sorted by tag, so de comes before en, and quotes inside a translation are
    // escaped. An unsupported value shows its text only, without its datatype URL.
    const Case cases[] = {
        {Value::integer(-5), "-5"},
        {Value::timestamp(1700000000000), "1700000000000"},
        {Value::boolean(false), "false"},
        {Value::loro_doc({0x00, 0x01}), "AAE="},
        {Value::loro_doc({1, 2, 3}), "AQID"},
        {Value::localized_text({{"en", "Hi"}, {"de", "Hallo \"x\""}}), R"({"de":"Hallo \"x\"","en":"Hi"})"},
        {Value::json_value(json::parse(R"({"k":[1,-2,"s",false]})").value()), R"({"k":[1,-2,"s",false]})"},
        {Value::resource_array(items),
         R"(zorbin:a,{"https://zorbin.example/properties/count":2,"https://zorbin.example/properties/name":"x"},https://h.example/x)"},
        {Value::unsupported("raw", "https://other/dt"), "raw"},
        {Value::uri("urn:x"), "urn:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.fmt(), c.text);
    }
    // A single nested resource is wrapped in the name of its form, unlike the entries of an array,
    // which are written without a wrapper. For the Nested form only the beginning is checked.
    EXPECT_EQ(Value::nested_resource(SubResource::subject(Subject::parse("zorbin:a"))).fmt(), "Subject(zorbin:a)");
    EXPECT_TRUE(Value::nested_resource(SubResource::nested(nested)).fmt().starts_with("Nested("));
}

TEST(ValueDatatype, EveryVariant) {
    struct Case {
        Value value;
        DataType datatype;
    };
    // Sixteen variants share fifteen datatypes: a nested resource reports ZorbinUrl, the same as a
    // plain link. A caller that must tell the two apart has to look at kind(). The unsupported
    // value reports the URL it was built with.
    const Case cases[] = {
        {Value::zorbin_url(Subject::parse("zorbin:a")), D::ZorbinUrl},
        {Value::nested_resource(SubResource::nested({})), D::ZorbinUrl},
        {Value::date("2024-01-01"), D::Date},
        {Value::integer(1), D::Integer},
        {Value::floating(1), D::Float},
        {Value::markdown("m"), D::Markdown},
        {Value::resource_array({}), D::ResourceArray},
        {Value::slug("s"), D::Slug},
        {Value::string("s"), D::String},
        {Value::timestamp(1), D::Timestamp},
        {Value::boolean(true), D::Boolean},
        {Value::uri("urn:x"), D::Uri},
        {Value::json_value(json::Value()), D::Json},
        {Value::loro_doc({}), D::LoroDoc},
        {Value::localized_text({}), D::LocalizedText},
        {Value::unsupported("v", "https://dt"), DataType::unsupported("https://dt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Value::variant_name(c.value.kind()));
        EXPECT_EQ(c.value.datatype(), c.datatype);
    }
}

TEST(ValueVariants, NamesAndIndexes) {
    // The order must follow the enumerators of Value::Kind, because the loop casts each position
    // to a kind. Position 9, for example, must be NestedResource. A variant inserted in the middle
    // would shift every index after it.
    const std::string_view names[] = {"ZorbinUrl", "Date", "Integer", "Float", "Markdown", "ResourceArray",
                                      "Slug", "String", "Timestamp", "NestedResource", "Boolean", "Uri",
                                      "Json", "LoroDoc", "LocalizedText", "Unsupported"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(Value::variant_from_name(names[i]).value(), static_cast<K>(i));
        EXPECT_EQ(Value::variant_from_index(i).value(), static_cast<K>(i));
        EXPECT_EQ(Value::variant_name(static_cast<K>(i)), names[i]);
    }
    // Variant names are matched by exact case, so json is refused although Json is known. The
    // message lists the variants in index order.
    auto unknown = Value::variant_from_name("json");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(),
              "unknown variant `json`, expected one of `ZorbinUrl`, `Date`, `Integer`, `Float`, `Markdown`, "
              "`ResourceArray`, `Slug`, `String`, `Timestamp`, `NestedResource`, `Boolean`, `Uri`, `Json`, "
              "`LoroDoc`, `LocalizedText`, `Unsupported`");
    // Valid indexes run from 0 to 15, so 16 is the first one past the end.
    auto index = Value::variant_from_index(16);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().text(), "invalid value: integer `16`, expected variant index 0 <= i < 16");

    // Aggregate functions are named in lower case, the opposite of the variant names, so here Sum
    // is the spelling that is refused.
    EXPECT_EQ(aggregate_function_from_name("avg").value(), AggregateFunction::Avg);
    EXPECT_EQ(aggregate_function_from_name("max").value(), AggregateFunction::Max);
    EXPECT_EQ(aggregate_function_from_name("Sum").error().text(),
              "unknown variant `Sum`, expected one of `sum`, `count`, `avg`, `min`, `max`");
}

TEST(ValueCopy, CopiesAreDeep) {
    PropVals inner;
    inner.emplace("p", Value::string("before"));
    Value original = Value::nested_resource(SubResource::nested(inner));
    Value copy = original;
    // Writes through the copy into its nested properties. If copy and original shared that
    // resource, the original would change as well and the next check would fail.
    copy.get<K::NestedResource>()->propvals().at("p") = Value::string("after");
    EXPECT_EQ(original.get<K::NestedResource>()->propvals().at("p"), Value::string("before"));
    // Shows that the write really reached the copy; without it, the check above would also hold if
    // nothing had been changed.
    EXPECT_NE(original, copy);
}

}  // namespace
}  // namespace velvary::zorbin
