#pragma once
// Resource operations on the commit path: setting a value only after checking
// it against the property's definition, the classes of a resource and the
// properties they require, and small helpers on commit fields and update bytes.
// Parents and ancestors: parent_chain.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/ontology_records.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

class Storelike;

// allowsOnly first, then the datatype, then Resource::set.
Result<void> set_validated(Resource& resource, Storelike& store, const std::string& property, const Value& value);
// The text read as the property's datatype; no allowsOnly check.
Result<void> set_from_text(Resource& resource, Storelike& store, const std::string& property, std::string_view text);
// The definitions of its isA classes that the store has; the others are skipped with a warning.
Result<std::vector<Class>> load_classes(const Resource& resource, Storelike& store);
// "Property {} missing. Is required in class {} " for the first missing one.
Result<void> check_required_props(const Resource& resource, Storelike& store);

std::optional<std::string> genesis_text_of_propvals(const PropVals* propvals);
std::optional<std::string> optional_value_text(const Value* value);
std::optional<std::vector<std::string>> optional_value_subjects(const Value* value);
// The text when it holds no ":".
std::optional<std::string> bare_name(std::optional<std::string_view> text);
// Whether url is base or lies below it, schemes and trailing "/" ignored;
// nothing without a base.
std::optional<bool> same_or_nested_url(std::optional<std::string_view> base, std::string_view url);
// The property values the update bytes write; an import failure is not reported.
Result<PropVals> read_update_intent(std::span<const std::uint8_t> bytes);
std::optional<CrdtBlobMeta> update_blob_meta(const std::optional<Bytes>& bytes);
// Whether the update's end version shares a peer with the document's version.
bool crdt_versions_overlap(const std::optional<CrdtBlobMeta>& meta, const CrdtDoc& doc);
// The refusal text for a failed verification; nothing when it succeeded.
std::optional<std::string> signature_failure_message(bool verified, std::string_view serialized);

}  // namespace velvary::zorbin
