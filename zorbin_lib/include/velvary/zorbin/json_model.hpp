#pragma once
// The library's view of JSON values: an object holds each key once (the last
// one written wins) and its members count in ascending byte order of their
// keys; equality is deep, ignores member order and tells the number kinds
// apart (1 and 1.0 differ).

#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"

namespace velvary::zorbin {

// The members of an object in ascending key order, each key once (its last entry).
std::vector<const json::Member*> sorted_members(const json::Object& object);
// The same as an object value.
json::Object sorted_object(json::Object object);
bool json_equal(const json::Value& a, const json::Value& b);
// The member's value, or null pointer (the last entry for a repeated key).
const json::Value* member(const json::Value& object, std::string_view key);

}  // namespace velvary::zorbin
