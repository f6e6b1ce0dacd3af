#pragma once
// Element-wise conversions of lists of items, subjects and parameters; each
// keeps the order of its input.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/query_conditions.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// A subject item as its text, a nested resource as an empty object.
std::vector<json::Value> subresources_to_constraint_json(std::span<const SubResource> items);
std::vector<std::string> subresources_to_texts(std::span<const SubResource> items);
std::vector<std::string> subjects_to_texts(std::span<const Subject> subjects);
// "name:1,-2" per entry; "name:" for no numbers.
std::vector<std::string> name_and_numbers_texts(std::span<const std::pair<std::string, std::vector<std::int32_t>>> entries);
// Each text to base + its position; a repeated text keeps its later position.
std::unordered_map<std::string, std::int64_t> texts_to_positions(std::span<const std::string> texts, std::int64_t base);
// "-" to "+" and "_" to "/"; nothing else changes.
std::string base64_url_chars_to_standard(std::string_view text);
// The text of a property a content-derived identifier is built from, or
// "Property <subject> has no <short name>; its ID is derived from parent, shortname and datatype".
Result<std::string> property_text_for_identity(const Subject& subject, const PropVals& values, std::string_view property,
                                               std::string_view short_name);
// The property's text in its zorbin: form, nothing when the resource lacks it.
std::optional<std::string> optional_property_text(std::string_view property, const Resource& resource);
// Operators ">" "gt", ">=" "gte", "<" "lt", "<=" "lte", "starts_with", "contains"; anything else is Equal.
std::vector<PropVal> filter_params_to_filters(std::span<const FilterParam> params);
FilterOperator filter_operator_from_param(std::optional<std::string_view> text);
// did:qv: texts in their zorbin: form, then parsed.
std::vector<Subject> texts_to_subjects(std::span<const std::string> texts);
// The items whose text is not in `seen` yet, adding each kept one's text.
std::vector<SubResource> next_unique_array_item(std::span<const SubResource> items, std::set<std::string>& seen);
// The resources whose localId is local_id and whose parent is parent (by canonical text).
std::vector<const Resource*> resources_matching_local_id(std::span<const Resource> resources, std::string_view local_id,
                                                         const Subject& parent);
// null gives none, a string a subject; anything else "invalid type: ..., expected a string".
json::Result<std::optional<Subject>> optional_subject_json(const json::Value& value);

// The stored form of one value of the resources, snapshot or envelope table.
using StoredValueEncoder = std::function<Bytes(std::uint8_t table, const Bytes& key, const Bytes& value)>;
// The batch with the values of those tables in their stored form; keys and the rest copied.
std::vector<StorageOp> encode_batch_values(std::span<const StorageOp> batch, const StoredValueEncoder& encode);
// Whether some entry of those tables carries a value (else the batch goes on unchanged).
bool batch_has_encoded_values(std::span<const StorageOp> batch);

// Loads one stored snapshot of a subject into a document.
using StoredCrdtLoader = std::function<Result<CrdtDoc>(std::uint8_t kind, std::string_view subject, const Bytes& stored)>;
// Every entry in order, or the first failure (later entries are not loaded).
Result<std::vector<CrdtDoc>> load_crdt_docs_all(std::span<const std::pair<std::string, Bytes>> entries,
                                                std::uint8_t kind, const StoredCrdtLoader& load);

}  // namespace velvary::zorbin
