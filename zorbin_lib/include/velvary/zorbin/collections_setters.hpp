#pragma once
// Setting a property value only after the store's definition of the property
// accepts it.

#include <string>
#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The allowed-values list, then the datatype, then Resource::set.
Result<void> set_checked_value(Resource& resource, Storelike& store, const std::string& property, const Value& value);
// The text parsed into the property's datatype, then Resource::set.
Result<void> set_value_from_text(Resource& resource, Storelike& store, const std::string& property,
                                 std::string_view text);

}  // namespace velvary::zorbin
