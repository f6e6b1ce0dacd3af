#pragma once
// Walking up a resource's parent chain. Every walk keeps the subjects it has
// passed, so a chain that loops back (a → b → a) ends with an error instead
// of running forever.

#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The loaded parent; fails without a parent value, when it cannot be loaded,
// or when a resource names itself as its parent.
Result<Resource> get_parent(const Resource& resource, Storelike& store);
// Whether ancestor (its subject text, byte for byte) stands on the chain. A
// missing or unloadable parent ends the walk with false; a loop is an error.
Result<bool> has_ancestor(const Resource& resource, Storelike& store, std::string_view ancestor);

// "Parent chain of {} loops back to {}"
ZorbinError parent_cycle_error(std::string_view start, std::string_view again);

}  // namespace velvary::zorbin
