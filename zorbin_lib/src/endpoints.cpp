/*
 * Describes an endpoint as a resource by setting its properties one after another with the store
 * at hand; the first failure is returned and the partly filled resource dropped.
 */
#include "velvary/zorbin/endpoints.hpp"

#include "velvary/zorbin/resources.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

Result<Resource> Endpoint::to_resource(Storelike& store, std::string_view subject) const {
    Resource resource(subject);
    if (auto r = set_from_text(resource, store, property_url("description"), description); !r)
        return std::unexpected(r.error());
    if (auto r = set_from_text(resource, store, property_url("shortname"), shortname); !r)
        return std::unexpected(r.error());
    if (auto r = set_validated(resource, store, property_url("isA"), subjects_from_strings({class_url("Endpoint")}));
        !r)
        return std::unexpected(r.error());
    if (auto r = set_validated(resource, store, property_url("endpoint/parameters"), subjects_from_strings(params));
        !r)
        return std::unexpected(r.error());
    // The property is set only for endpoints that handle POST, so on the others it is absent
    // rather than false.
    if (handle_post) {
        if (auto r = set_validated(resource, store, property_url("endpoint/isPost"), Value::boolean(true)); !r)
            return std::unexpected(r.error());
    }
    return resource;
}

}  // namespace velvary::zorbin
