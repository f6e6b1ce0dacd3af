#pragma once
// The conditions of an indexed query: a property compared with a value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

enum class FilterOperator : std::uint8_t {
    Equal, GreaterThan, GreaterThanOrEqual, LessThan, LessThanOrEqual, StartsWith, Contains
};

// A condition: with a property and a value, the resource's value of that
// property compares true; a property alone asks for its presence; a value
// alone matches any of the resource's values.
struct PropVal {
    std::optional<std::string> property;
    std::optional<Value> value;
    FilterOperator op = FilterOperator::Equal;
    friend bool operator==(const PropVal&, const PropVal&) = default;
};

}  // namespace velvary::zorbin
