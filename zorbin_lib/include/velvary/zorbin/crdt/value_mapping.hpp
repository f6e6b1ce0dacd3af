#pragma once
// How a property value is written into a resource's document ("properties",
// with a datatype name in "datatypes" where the stored kind does not tell it)
// and how it is read back.

#include <optional>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// Datatype names kept in "datatypes". "string", "loroDoc" and the
// "unsupported:" prefix are ours: without them saved text that looks like a
// list or a link, a snapshot value, or a value of an unknown datatype would
// come back as something else.
namespace crdt_datatype {
inline constexpr std::string_view zorbin_url = "zorbinUrl";
inline constexpr std::string_view date = "date";
inline constexpr std::string_view markdown = "markdown";
inline constexpr std::string_view resource_array = "resourceArray";
inline constexpr std::string_view slug = "slug";
inline constexpr std::string_view timestamp = "timestamp";
inline constexpr std::string_view resource = "resource";
inline constexpr std::string_view uri = "uri";
inline constexpr std::string_view json = "json";
inline constexpr std::string_view localized_text = "localizedText";
inline constexpr std::string_view string = "string";
inline constexpr std::string_view loro_doc = "loroDoc";
inline constexpr std::string_view unsupported_prefix = "unsupported:";
}  // namespace crdt_datatype

Result<void> value_to_crdt(const CrdtDoc& doc, std::string_view property, const Value& value);
// None: the entry yields no value (the caller skips the property).
std::optional<Value> crdt_to_value(const crdt::CrdtValue& value, std::optional<std::string_view> datatype);
std::optional<Value> crdt_value_fallback(const crdt::CrdtValue& value);
json::Value crdt_value_to_json(const crdt::CrdtValue& value);

// The recursive writers of JSON values into nested containers.
Result<void> write_json_object_entries(crdt::Document& doc, const crdt::ContainerId& map, const json::Object& object);
Result<void> push_json_item(crdt::Document& doc, const crdt::ContainerId& list, const json::Value& item);

// The text a nested resource is kept as: a JSON object mapping each property
// URL to {"value": text form, "datatype": datatype URL} ("value" an object
// again for a nested resource), and its reader.
std::string crdt_typed_propvals_json(const PropVals& propvals);
std::optional<PropVals> parse_crdt_typed_propvals_json(std::string_view text);

}  // namespace velvary::zorbin
