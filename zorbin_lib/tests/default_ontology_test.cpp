// The built-in ontology as the program carries it: the core records, the
// embedded documents and the fingerprint over both.
#include "velvary/zorbin/default_ontology.hpp"

#include <set>

#include <gtest/gtest.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/blake3.hpp"

namespace velvary::zorbin {
namespace {

// Carries no trailing slash, because it is itself the subject of one resource and the tests add
// "/" or a path to it for the rest.
const std::string base = "https://zorbin.example";

// A parse failure is recorded without ending the test, and the caller goes on with a default
// json::Value; the import-order test checks is_array before it counts.
json::Value parse_document(const DefaultDocument& document) {
    auto parsed = json::parse(document.text);
    EXPECT_TRUE(parsed) << document.file_name;
    return parsed ? std::move(*parsed) : json::Value();
}

// Returns the first member with the key, or null when there is none. The pointer refers into the
// object, so the parsed document must outlive it.
const json::Value* find_member(const json::Value& object, std::string_view key) {
    for (const auto& [k, v] : object.as_object())
        if (k == key) return &v;
    return nullptr;
}

TEST(DefaultOntology, DocumentsInImportOrderWithTheirResources) {
    // Rows are compared by index, so moving a document fails as surely as dropping one. The counts
    // add up to the 369 objects expected in the next test, so a resource added to a document
    // changes both numbers.
    const std::pair<std::string_view, std::size_t> expected[] = {
        {"default_store.json", 163}, {"chatroom.json", 12}, {"meeting.json", 6},     {"table.json", 45},
        {"dashboard.json", 11},      {"ontologies.json", 6}, {"forms.json", 36},     {"ai.json", 26},
        {"plugins.json", 29},        {"tasks.json", 9},      {"forks.json", 5},      {"notifications.json", 9},
        {"conversations.json", 7},   {"i18n.json", 5},
    };
    auto documents = default_documents();
    // Must end the test on a mismatch: the loop runs over the documents and would index past the
    // expected rows if there were more of them.
    ASSERT_EQ(documents.size(), std::size(expected));
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(documents[i].file_name, expected[i].first);
        json::Value doc = parse_document(documents[i]);
        ASSERT_TRUE(doc.is_array()) << documents[i].file_name;
        EXPECT_EQ(doc.as_array().size(), expected[i].second) << documents[i].file_name;
        // The layout matters because the fingerprint hashes the text byte for byte, so
        // reformatting a document changes it even when its JSON means the same.
        EXPECT_TRUE(documents[i].text.starts_with("[\n  {\n    \"@id\": ")) << "pretty-printed, two spaces";
    }
}

TEST(DefaultOntology, EveryResourceIsUnderTheBaseAndDescribed) {
    const std::string description = base + "/properties/description";
    const std::string shortname = base + "/properties/shortname";
    // The resources the documents leave undescribed.
    const std::set<std::string> undescribed = {
        base, base + "/properties", base + "/classes", base + "/datatypes", base + "/ontology/canvas",
        base + "/classes/DateFormat/localLong", base + "/classes/DateFormat/localRelative",
        base + "/classes/DateFormat/localNumeric", base + "/classes/NumberFormat/number",
        base + "/classes/NumberFormat/Percentage", base + "/ai/tag/user", base + "/ai/tag/assistant",
        base + "/ai/tag/system", base + "/ai/tag/summary", base + "/ai/tag/tool", base + "/ai/tag/error",
        base + "/task/v1/todo", base + "/task/v1/doing", base + "/task/v1/blocked", base + "/task/v1/done",
    };
    std::size_t objects = 0;
    std::set<std::string> subjects;
    for (const auto& document : default_documents()) {
        json::Value doc = parse_document(document);
        for (const auto& item : doc.as_array()) {
            ++objects;
            ASSERT_TRUE(item.is_object());
            const json::Value* id = find_member(item, "@id");
            ASSERT_TRUE(id && id->is_string()) << document.file_name;
            const std::string& subject = id->as_string();
            subjects.insert(subject);
            // The slash in the prefix keeps out a longer host name that merely begins with the
            // same text.
            EXPECT_TRUE(subject == base || subject.starts_with(base + "/")) << subject;
            for (const auto& [key, value] : item.as_object()) {
                if (key != "@id") EXPECT_TRUE(key.starts_with(base + "/")) << subject << " " << key;
            }
            // These five also stand in the undescribed set; its other fifteen subjects must have a
            // shortname though they lack a description.
            bool is_structural = subject == base || subject == base + "/properties" || subject == base + "/classes" ||
                                 subject == base + "/datatypes" || subject == base + "/ontology/canvas";
            EXPECT_EQ(find_member(item, shortname) != nullptr, !is_structural) << subject;
            // Checked in both directions: a subject outside the set must have a description, and
            // one inside it must not, so describing a listed resource means taking it off the
            // list.
            EXPECT_EQ(find_member(item, description) != nullptr, !undescribed.contains(subject)) << subject;
        }
    }
    EXPECT_EQ(objects, 369u);
    EXPECT_EQ(subjects.size(), 368u) << "localId is written twice";
}

TEST(DefaultOntology, CoreRecords) {
    auto [properties, classes] = build_default_resources();
    // Both sizes are asserted first because the checks below index up to properties[20] and
    // classes[5].
    ASSERT_EQ(properties.size(), 21u);
    ASSERT_EQ(classes.size(), 6u);
    struct Row {
        std::size_t at;
        std::string_view shortname, subject;
        DataType::Kind data_type;
        std::optional<std::string_view> class_type;
    };
    // Six of the 21 properties, the first and last among them, pinned to their positions. Order
    // counts because the fingerprint joins the records in sequence.
    const Row rows[] = {
        {0, "shortname", "/properties/shortname", DataType::Kind::Slug, std::nullopt},
        {2, "is-a", "/properties/isA", DataType::Kind::ResourceArray, "/classes/Class"},
        {3, "datatype", "/properties/datatype", DataType::Kind::ZorbinUrl, "/classes/Datatype"},
        {9, "lens-transform", "/properties/lensTransform", DataType::Kind::Json, std::nullopt},
        {17, "initial-drive", "/properties/initialDrive", DataType::Kind::ZorbinUrl, "/classes/Drive"},
        {20, "genesis", "/properties/genesis", DataType::Kind::String, std::nullopt},
    };
    for (const auto& row : rows) {
        const Property& p = properties[row.at];
        EXPECT_EQ(p.shortname, row.shortname);
        EXPECT_EQ(p.subject, base + std::string(row.subject));
        EXPECT_EQ(p.data_type.kind(), row.data_type) << p.subject;
        // A row without a class type demands that the property has none; otherwise the path is
        // completed first, so "/classes/Drive" is compared as base + "/classes/Drive".
        EXPECT_EQ(p.class_type, row.class_type ? std::optional(base + std::string(*row.class_type)) : std::nullopt);
        EXPECT_FALSE(p.allows_only);
        EXPECT_FALSE(p.description.empty());
    }
    EXPECT_EQ(classes[3].subject, base + "/classes/Agent");
    EXPECT_TRUE(classes[3].write_json().starts_with("{\"requires\":[],\"recommends\":[\"" + base +
                                                    "/properties/publicKey\","));
    // An empty list is still written out as [] and not left out, which the fingerprint's input
    // depends on.
    EXPECT_NE(classes[2].write_json().find("\"recommends\":[],"), std::string::npos);
    // The vector comparison is sensitive to order as well as content. The member's trailing
    // underscore avoids the C++20 keyword requires.
    EXPECT_EQ(classes[5].requires_, (std::vector<std::string>{base + "/properties/createdAt", base + "/properties/signature",
                                                              base + "/properties/signer", base + "/properties/subject"}));
}

// Rebuilds the hashed input by hand and compares digests, so a change to the label, separators,
// order or record serialisation on one side alone shows up.
TEST(DefaultOntology, FingerprintCoversLabelRecordsAndDocuments) {
    const std::string fingerprint = compute_defaults_fingerprint();
    ASSERT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(compute_defaults_fingerprint(), fingerprint);

    // The input as laid down: label, records as one JSON array, then name and bytes of each document.
    auto [properties, classes] = build_default_resources();
    std::string input = "zorbin-defaults-fingerprint-v1";
    // Pushed as a character because appending the literal "\0" would add nothing: it reads as an
    // empty C string.
    input.push_back('\0');
    input += "[[";
    // The comma goes before every record but the first, so three records give a,b,c with none
    // trailing.
    for (std::size_t i = 0; i < properties.size(); ++i) input += (i ? "," : "") + properties[i].write_json();
    input += "],[";
    for (std::size_t i = 0; i < classes.size(); ++i) input += (i ? "," : "") + classes[i].write_json();
    input += "]]";
    input.push_back('\0');
    std::string documents_only;
    for (const auto& document : default_documents()) {
        // A zero byte after each name and each text keeps the boundaries in the hash; without it
        // "ab" then "c" would hash the same as "a" then "bc".
        for (std::string_view part : {document.file_name, document.text}) {
            documents_only += part;
            documents_only.push_back('\0');
        }
    }
    EXPECT_EQ(protocol::hex_text(blake3_hash(input + documents_only)), fingerprint);
}

}  // namespace
}  // namespace velvary::zorbin
