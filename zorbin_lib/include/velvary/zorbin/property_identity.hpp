#pragma once
// Content-derived property subjects: "zorbin:prop:" and the BLAKE3 key
// derivation of the property's ontology, shortname and datatype.

#include <optional>
#include <string>
#include <string_view>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

inline constexpr std::string_view property_identity_context = "zorbin property identity v1";

// The id after "prop:" up to "?" or "#", for "zorbin:prop:…" and "did:qv:prop:…" subjects.
std::optional<std::string_view> property_id_of_subject(std::string_view subject);
bool is_valid_property_subject(std::string_view subject);

// The canonical JSON text that is hashed.
Result<std::string> property_identity_document(std::string_view ontology, std::string_view shortname,
                                               std::string_view datatype);
Result<std::string> property_identity(std::string_view ontology, std::string_view shortname,
                                      std::string_view datatype);
Result<void> check_property_identity(std::string_view subject, std::string_view ontology, std::string_view shortname,
                                     std::string_view datatype);

}  // namespace velvary::zorbin
