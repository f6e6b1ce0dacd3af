#include "velvary/zorbin/property_identity.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

namespace {

bool is_lower_hex_64(std::string_view id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string_view> property_id_of_subject(std::string_view subject) {
    if (subject.size() < 7 || !is_did_subject(subject)) return std::nullopt;
    std::string_view rest = subject.substr(7);
    if (!rest.starts_with("prop:") || rest.size() < 6) return std::nullopt;
    rest.remove_prefix(5);
    return rest.substr(0, rest.find_first_of("?#"));
}

bool is_valid_property_subject(std::string_view subject) {
    auto id = property_id_of_subject(subject);
    return id && is_lower_hex_64(*id);
}

std::string property_identity_document(std::string_view ontology, std::string_view shortname,
                                       std::string_view datatype) {
    // Keys already in canonical order; string escaping is the canonical one.
    std::string out = "{\"datatype\":";
    json::write_escaped_json_string(out, datatype);
    out += ",\"ontology\":";
    json::write_escaped_json_string(out, normalize_did_subject(ontology));
    out += ",\"shortname\":";
    json::write_escaped_json_string(out, shortname);
    out += "}";
    return out;
}

Result<std::string> property_identity(std::string_view ontology, std::string_view shortname,
                                      std::string_view datatype) {
    if (!is_slug(shortname)) return fail(fmt::format("Not a valid shortname: '{}'", shortname));
    if (datatype_from_url(datatype).kind() == DataType::Kind::Unsupported) {
        return fail(fmt::format("Unknown datatype: '{}'", datatype));
    }
    auto hash = blake3_derive_key(property_identity_context, property_identity_document(ontology, shortname, datatype));
    return "zorbin:prop:" + to_hex(hash);
}

Result<void> check_property_identity(std::string_view subject, std::string_view ontology, std::string_view shortname,
                                     std::string_view datatype) {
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
