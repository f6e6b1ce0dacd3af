#pragma once
// The JSON-QV form of property values: the JSON value tree of a property map
// or of one value, object keys in ascending byte order.

#include <optional>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// With use_server_url, subjects taken from values are written as their public
// URL on server_url; "@id" is written exactly as given.
Result<json::Value> propvals_to_json_qv_map(const PropVals& propvals, std::optional<std::string_view> subject,
                                            std::string_view server_url, bool use_server_url);
Result<json::Value> value_to_json_qv(const Value& value, std::string_view server_url, bool use_server_url);

// The compact text of a JSON-QV document: members as held, floats in plain
// decimal without exponent (".0" added where the digits would read back as an
// integer), so the text reads back to the same values.
std::string json_qv_text(const json::Value& document);
void write_json_qv_text(std::string& out, const json::Value& document);

// The subject found for an object (from "@id" or made from "localId"), or a
// JSON-QV parse error when there is none.
Result<std::string> require_id_or_local_id(std::optional<std::string> subject);
// Turns the failure of one property's value into a JSON-QV parse error that
// names the property and the subject; only the first error's message is kept.
Result<Value> with_json_qv_context(Result<Value> outcome, std::optional<std::string_view> subject,
                                   std::optional<std::string_view> property);

}  // namespace velvary::zorbin
