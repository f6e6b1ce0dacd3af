/*
 * Derives a property's identifier from its ontology, shortname and datatype, and checks a claimed
 * identifier against those fields. The three fields become one canonical JSON document, and its
 * BLAKE3 hash under a fixed context, written as hex, ends the identifier. Checking recomputes the
 * identifier and compares, so a change to the document's shape or to the context invalidates
 * identifiers already handed out.
 */
#include "velvary/zorbin/property_identity.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/canonical_json.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

namespace {

// Uppercase digits are refused, so a hash has a single accepted spelling.
bool is_lower_hex_64(std::string_view id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string_view> property_id_of_subject(std::string_view subject) {
    return prop_id_of_did_subject(subject);
}

bool is_valid_property_subject(std::string_view subject) {
    auto id = property_id_of_subject(subject);
    return id && is_lower_hex_64(*id);
}

Result<std::string> property_identity_document(std::string_view ontology, std::string_view shortname,
                                               std::string_view datatype) {
    // The ontology is normalized so that equivalent spellings of one subject hash alike; shortname
    // and datatype go in exactly as given.
    json::Value document(json::Object{
        {"ontology", json::Value(normalize_did_subject(ontology))},
        {"shortname", json::Value(shortname)},
        {"datatype", json::Value(datatype)},
    });
    auto text = canonical_json_string(document);
    if (!text) return fail("Could not canonicalize property identity: " + text.error().text());
    return std::move(*text);
}

Result<std::string> property_identity(std::string_view ontology, std::string_view shortname,
                                      std::string_view datatype) {
    // Bad fields are refused before hashing, because the hash would turn them into an identifier
    // that looks as good as a real one.
    if (!is_slug(shortname)) return fail(fmt::format("Not a valid shortname: '{}'", shortname));
    if (datatype_from_url(datatype).kind() == DataType::Kind::Unsupported) {
        return fail(fmt::format("Unknown datatype: '{}'", datatype));
    }
    auto document = property_identity_document(ontology, shortname, datatype);
    if (!document) return std::unexpected(document.error());
    auto hash = blake3_derive_key(property_identity_context, *document);
    return "zorbin:prop:" + protocol::hex_text(hash);
}

Result<void> check_property_identity(std::string_view subject, std::string_view ontology, std::string_view shortname,
                                     std::string_view datatype) {
    // Form is checked before content, so a subject of the wrong shape gets its own message instead
    // of a mismatch.
    if (!is_valid_property_subject(subject)) return fail(fmt::format("Not a property identifier: '{}'", subject));
    auto expected = property_identity(ontology, shortname, datatype);
    if (!expected) return std::unexpected(expected.error());
    if (normalize_did_subject(subject) != *expected) {
        return fail(fmt::format(
            "Property ID mismatch: '{}' is not the hash of its ontology, shortname and datatype (expected '{}')",
            subject, *expected));
    }
    return {};
}

}  // namespace velvary::zorbin
