#pragma once
// Putting the items of a JSON-QV array into processing order: property
// definitions before what uses them, and the ontology a property names by
// localId before the property. Also the key renaming the parser applies.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

using RenameTable = std::unordered_map<std::string, std::string>;

// Renames object keys at every depth; string values are never touched. Where
// two members end up with one key, the one whose old key sorts last wins.
void rename_json_keys(json::Value& value, const RenameTable& table);
void rename_keys_in_items(std::vector<json::Value>& items, const RenameTable& table);

// An object whose isA array holds the Property class.
bool is_property_json(const json::Value& item);
// Property items first, otherwise stable.
void sort_properties_first(std::vector<json::Value>& items);
// Each property's localId-named parent item moved to the front; items equal to one already placed dropped.
std::vector<json::Value> order_import_items(const std::vector<json::Value>& items);

// "<parent>/<localId>", or nothing without a parent.
std::optional<std::string> subject_under_parent(const std::optional<Subject>& parent, std::string_view local_id);
// The strings of a JSON array of strings.
Result<std::vector<std::string>> parse_subject_list_text(std::string_view text);

}  // namespace velvary::zorbin
