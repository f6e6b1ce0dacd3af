/*
 * Checks the JSON text of data types and subjects, both as standalone values and as fields
 * appended to a record. Known kinds become a plain string, while an unknown type becomes an object
 * whose one key is "Unsupported". The field writers append to a string whose braces the caller
 * adds.
 */
#include "velvary/zorbin/json_forms.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

TEST(JsonForms, DataTypes) {
    using D = DataType::Kind;
    struct Case {
        DataType datatype;
        std::string_view json;
    };
    const Case cases[] = {
        {D::ZorbinUrl, R"("ZorbinUrl")"},   {D::Boolean, R"("Boolean")"},   {D::Date, R"("Date")"},
        {D::Integer, R"("Integer")"},       {D::Float, R"("Float")"},       {D::Markdown, R"("Markdown")"},
        {D::ResourceArray, R"("ResourceArray")"}, {D::Slug, R"("Slug")"}, {D::String, R"("String")"},
        {D::Timestamp, R"("Timestamp")"},   {D::Uri, R"("Uri")"},           {D::Json, R"("Json")"},
        {D::LoroDoc, R"("LoroDoc")"},       {D::LocalizedText, R"("LocalizedText")"},
        {DataType::unsupported("u\"x"), R"({"Unsupported":"u\"x"})"},
        {DataType::from_url("https://other.example/t"), R"({"Unsupported":"https://other.example/t"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json::to_string(datatype_json(c.datatype)), c.json);
    }
    // The URL ends in "zorbinURL" but the JSON name is "ZorbinUrl", so the two spellings are not
    // interchangeable.
    EXPECT_EQ(json::to_string(datatype_json(DataType::from_url(ontology_url("/datatypes/zorbinURL")))),
              R"("ZorbinUrl")");
}

TEST(JsonForms, RecordEntries) {
    std::string out = "{";
    // Fields land in the string given here and the writer puts the commas between them, so the
    // closing brace may be added only after the last field.
    JsonFields fields{out};
    write_datatype_field(fields, "data_type", DataType::Kind::Boolean);
    write_subject_field(fields, "subject", Subject::parse("did:qv:agent:K"));
    // A subject without a scheme is written in its internal form: "notes" becomes
    // "internal:/notes".
    write_subject_field(fields, "drive", Subject::parse("notes"));
    write_subject_field(fields, "url", Subject::parse("https://example.test/a"));
    out += "}";
    EXPECT_EQ(out, R"({"data_type":"Boolean","subject":"did:qv:agent:K","drive":"internal:/notes",)"
                   R"("url":"https://example.test/a"})");

    std::string single = "{";
    JsonFields one{single};
    write_datatype_field(one, "data_type", DataType::unsupported("u"));
    single += "}";
    EXPECT_EQ(single, R"({"data_type":{"Unsupported":"u"}})");
}

}  // namespace
}  // namespace velvary::zorbin
