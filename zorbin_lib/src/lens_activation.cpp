/*
 * Provides the store-facing steps around lenses: fetching a property, reading its datatype, and
 * handing a lens to the store's registry.
 */
#include "velvary/zorbin/lens_activation.hpp"

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

Result<Resource> lens_property(Storelike& store, std::string_view subject) {
    Subject parsed = Subject::parse(subject);
    // Values are probed first, so get_resource runs only for a property the store could supply.
    if (store.get_propvals_for_url(parsed.fmt())) return store.get_resource(parsed);
    return fail("Property " + parsed.fmt() + " is not in this store");
}

Result<std::string> get_normalized_subject(const Resource& resource, std::string_view property) {
    auto value = resource.get(property);
    if (!value) return std::unexpected(value.error());
    return normalize_did_subject(value->fmt());
}

std::optional<DataType> datatype_of(const Resource& property) {
    const Value* datatype = property.find(property_url("datatype"));
    // A property without a datatype gives an empty result, not an error.
    if (!datatype) return std::nullopt;
    return datatype_from_url(datatype->fmt());
}

void activate_lens(Storelike& store, const Lens& lens) { store.lens_registry().activate(lens); }

}  // namespace velvary::zorbin
