/*
 * Checks that a property's subject is derived from its ontology, shortname and datatype, and that
 * a given subject can be verified against them. The three inputs become a canonical JSON document,
 * the document is hashed with BLAKE3 in key derivation mode, and the hex digest follows the
 * "zorbin:prop:" prefix. The document and the digest are tested separately, the digest against the
 * b3sum program. Later tests cover refused inputs, the shape of subjects, and the check that
 * recomputes the identity and compares it.
 */
#include "velvary/zorbin/property_identity.hpp"

#include <gtest/gtest.h>

#include "b3sum_tool.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "support/desktop.hpp"

namespace velvary::zorbin {
namespace {

const std::string kString = ontology_url("/datatypes/string");
const std::string kInteger = ontology_url("/datatypes/integer");
const std::string kOntology = "zorbin:ontologyroot";

// The keys stand in alphabetical order without spaces, and a "did:qv:" ontology is written with
// the "zorbin:" prefix. Any change to this text would change every identity computed from it.
TEST(PropertyIdentity, DocumentIsCanonicalJson) {
    EXPECT_EQ(property_identity_document("did:qv:o", "name", kString).value(),
              R"({"datatype":"https://zorbin.example/datatypes/string","ontology":"zorbin:o","shortname":"name"})");
    // Building the document does not check the datatype, since "d" is accepted here. Quotes,
    // backslashes and control characters are escaped, while the slash and the UTF-8 bytes of the
    // accented letter pass through unchanged.
    EXPECT_EQ(property_identity_document("a\"b\\c\n\x01/\xc3\xa9", "x", "d").value(),
              "{\"datatype\":\"d\",\"ontology\":\"a\\\"b\\\\c\\n\\u0001/\xc3\xa9\",\"shortname\":\"x\"}");
}

TEST(PropertyIdentity, MatchesB3sumDeriveKey) {
    // The expected digests come from the b3sum program, so without it there is nothing to compare
    // against.
    VELVARY_REQUIRE_DESKTOP(!testing::b3sum_path().empty(), "b3sum is not installed; install the b3sum package");
    struct Case {
        std::string_view ontology;
        std::string_view shortname;
        std::string datatype;
    };
    const Case cases[] = {
        {kOntology, "name", kString},
        {"https://example.com/ontology/games", "high-score", kInteger},
        {"zorbin:\xc3\xa9t\xc3\xa9", "a1", ontology_url("/datatypes/lorodoc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortname);
        auto doc = property_identity_document(c.ontology, c.shortname, c.datatype).value();
        // Hashes the same document outside the library with the library's own context string. The
        // 32 output bytes are 64 hex digits.
        auto expected = testing::run_b3sum(doc, 32, property_identity_context);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(property_identity(c.ontology, c.shortname, c.datatype).value(), "zorbin:prop:" + *expected);
    }
}

TEST(PropertyIdentity, OntologyPrefixFormsAgreeAndEveryInputCounts) {
    auto base = property_identity(kOntology, "name", kString).value();
    EXPECT_EQ(property_identity("did:qv:ontologyroot", "name", kString).value(), base);
    EXPECT_TRUE(base.starts_with("zorbin:prop:"));
    // 12 is the length of "zorbin:prop:", followed by 64 hex digits.
    EXPECT_EQ(base.size(), 12u + 64u);
    EXPECT_TRUE(is_valid_property_subject(base));
    // Each of these three calls changes a single input, so an input left out of the hash would
    // show up as an equal identity.
    EXPECT_NE(property_identity("zorbin:ontologyroox", "name", kString).value(), base);
    EXPECT_NE(property_identity(kOntology, "namf", kString).value(), base);
    EXPECT_NE(property_identity(kOntology, "name", kInteger).value(), base);
}

TEST(PropertyIdentity, RefusesBadShortnamesAndDatatypes) {
    struct Case {
        std::string_view shortname;
        std::string datatype;
        std::string error;
    };
    // Shortnames allow lowercase letters with single hyphens inside, so "high-score" passes above
    // while a leading, trailing or doubled hyphen fails. Datatypes are matched with case:
    // "lorodoc" is known and "loroDoc" is not.
    const Case cases[] = {
        {"Name", kString, "Not a valid shortname: 'Name'"},
        {"a_b", kString, "Not a valid shortname: 'a_b'"},
        {"-a", kString, "Not a valid shortname: '-a'"},
        {"a-", kString, "Not a valid shortname: 'a-'"},
        {"a--b", kString, "Not a valid shortname: 'a--b'"},
        {"", kString, "Not a valid shortname: ''"},
        {"a b", kString, "Not a valid shortname: 'a b'"},
        {"name", ontology_url("/datatypes/color"), "Unknown datatype: 'https://zorbin.example/datatypes/color'"},
        {"name", ontology_url("/datatypes/loroDoc"), "Unknown datatype: 'https://zorbin.example/datatypes/loroDoc'"},
        {"name", "", "Unknown datatype: ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = property_identity(kOntology, c.shortname, c.datatype);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_EQ(r.error().error_type, ZorbinErrorType::OtherError);
        EXPECT_FALSE(r.error().subject.has_value());
    }
}

TEST(PropertyIdentity, SubjectShapes) {
    // The expected ids in the table are views into this string, so it has to outlive the cases.
    const std::string hex(64, 'a');
    struct Case {
        std::string subject;
        std::optional<std::string_view> id;
        bool valid;
    };
    // A query or fragment is cut off before the id is judged. Uppercase digits show how the two
    // functions differ: the id is still extracted, but the subject is not valid.
    const Case cases[] = {
        {"zorbin:prop:" + hex, hex, true},
        {"did:qv:prop:" + hex, hex, true},
        {"zorbin:prop:" + hex + "?drive=x", hex, true},
        {"zorbin:prop:" + hex + "#f", hex, true},
        {"zorbin:prop:" + std::string(64, 'A'), std::string_view("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), false},
        {"zorbin:prop:" + std::string(63, 'a'), std::nullopt, false},
        {"zorbin:prop:" + hex + "0", std::nullopt, false},
        {"zorbin:prop:" + std::string(63, 'a') + "g", std::nullopt, false},
        {"zorbin:prop:", std::nullopt, false},
        {"zorbin://prop:" + hex, std::nullopt, false},
        {"zorbin:agent:" + hex, std::nullopt, false},
        {"https://zorbin.example/properties/name", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(is_valid_property_subject(c.subject), c.valid);
        // An empty id means that the row makes no statement about property_id_of_subject; it does
        // not mean that nothing is extracted.
        if (c.id) {
            EXPECT_EQ(property_id_of_subject(c.subject), c.id);
        }
    }
    // Extraction does not look at length or digits, so even "x" is returned. An empty id, or
    // slashes after the scheme, gives nothing.
    EXPECT_EQ(property_id_of_subject("zorbin:prop:x?a"), std::optional<std::string_view>("x"));
    EXPECT_EQ(property_id_of_subject("zorbin:prop:"), std::nullopt);
    EXPECT_EQ(property_id_of_subject("zorbin://prop:abc"), std::nullopt);
}

TEST(PropertyIdentity, Check) {
    auto subject = property_identity(kOntology, "name", kString).value();
    // Drops the 12 characters of "zorbin:prop:" so that the digest can be put behind other
    // prefixes.
    std::string digits = subject.substr(12);
    EXPECT_TRUE(check_property_identity(subject, kOntology, "name", kString).has_value());
    EXPECT_TRUE(check_property_identity("did:qv:prop:" + digits, kOntology, "name", kString).has_value());
    EXPECT_TRUE(check_property_identity(subject, "did:qv:ontologyroot", "name", kString).has_value());

    std::string upper = digits;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string subject;
        std::string_view shortname;
        std::string datatype;
        std::string error;
    };
    // The checks run in order: subject shape, then shortname and datatype, and the hash last. A
    // subject with "?drive=d" or "#f" passes the shape check but is still a mismatch, because the
    // comparison covers the whole subject and not just its digits.
    const Case cases[] = {
        {"zorbin:prop:" + upper, "name", kString, "Not a property identifier: 'zorbin:prop:" + upper + "'"},
        // A malformed subject is reported before a bad shortname.
        {"zorbin:prop:abc", "Bad", kString, "Not a property identifier: 'zorbin:prop:abc'"},
        {"zorbin://prop:" + digits, "name", kString, "Not a property identifier: 'zorbin://prop:" + digits + "'"},
        {subject, "Bad", kString, "Not a valid shortname: 'Bad'"},
        {subject, "name", "x", "Unknown datatype: 'x'"},
        {subject + "?drive=d", "name", kString,
         "Property ID mismatch: '" + subject + "?drive=d' is not the hash of its ontology, shortname and datatype "
         "(expected '" + subject + "')"},
        {subject + "#f", "name", kString,
         "Property ID mismatch: '" + subject + "#f' is not the hash of its ontology, shortname and datatype "
         "(expected '" + subject + "')"},
        {"zorbin:prop:" + std::string(64, '0'), "name", kString,
         "Property ID mismatch: 'zorbin:prop:" + std::string(64, '0') +
             "' is not the hash of its ontology, shortname and datatype (expected '" + subject + "')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        auto r = check_property_identity(c.subject, kOntology, c.shortname, c.datatype);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
}

}  // namespace
}  // namespace velvary::zorbin
