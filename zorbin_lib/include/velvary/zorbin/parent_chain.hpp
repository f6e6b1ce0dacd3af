#pragma once
// Walking up a resource's parent chain. Every walk keeps the subjects it has
// passed, so a chain that loops back (a → b → a) ends instead of running
// forever.

#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The loaded parent; fails without a parent value, when it cannot be loaded,
// or when a resource names itself as its parent.
Result<Resource> get_parent(const Resource& resource, Storelike& store);
// Whether ancestor (its subject text, byte for byte) stands on the chain.
// Never fails: a missing or unloadable parent, or a chain that loops back,
// ends the walk with false.
bool has_ancestor(const Resource& resource, Storelike& store, std::string_view ancestor);

}  // namespace velvary::zorbin
