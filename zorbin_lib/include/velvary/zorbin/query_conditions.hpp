#pragma once
// The conditions of an indexed query: a property compared with a value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

enum class FilterOperator : std::uint8_t {
    Equal, GreaterThan, GreaterThanOrEqual, LessThan, LessThanOrEqual, StartsWith, Contains
};

struct PropVal {
    std::string property;
    Value value;
    FilterOperator op = FilterOperator::Equal;
    friend bool operator==(const PropVal&, const PropVal&) = default;
};

}  // namespace velvary::zorbin
