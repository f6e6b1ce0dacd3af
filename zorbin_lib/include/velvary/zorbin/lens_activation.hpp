#pragma once
// What the store's lens activation reads from a lens resource: the properties
// it names, their datatypes and the normalised text of subject values.

#include <optional>
#include <string>
#include <string_view>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

// The stored resource of a property a lens refers to, or "Property {} is not in this store".
Result<Resource> lens_property(Storelike& store, std::string_view subject);
// The property's text with did:qv: written as zorbin:.
Result<std::string> get_normalized_subject(const Resource& resource, std::string_view property);
// The datatype a property resource names, nothing when it names none.
std::optional<DataType> datatype_of(const Resource& property);
// Publishes a registry that holds the lens in place of any with its subject.
void activate_lens(Storelike& store, const Lens& lens);

}  // namespace velvary::zorbin
