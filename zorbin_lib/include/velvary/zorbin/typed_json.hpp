#pragma once
// Property-value maps whose values carry their datatype as a tag
// ({"<property>": {"Integer": 5}}), and lists of strings, read from JSON.

#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// Whole texts: only whitespace may follow ("trailing characters").
json::Result<PropVals> parse_typed_propvals_json(std::string_view text);
json::Result<std::vector<std::string>> parse_string_list_json(std::string_view text);
// At the scanner, standing before the value.
json::Result<PropVals> read_typed_propvals_json(json::Scanner& sc);
json::Result<ResourceArray> read_resource_array_json(json::Scanner& sc);

}  // namespace velvary::zorbin
