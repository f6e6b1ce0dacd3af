#pragma once
// Endpoints: subjects the store answers with a computed resource. Each one
// is described by a resource of class Endpoint.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

class Storelike;

struct Endpoint {
    using PostHandler = std::function<Result<Resource>(Storelike&, std::string_view body)>;

    std::string shortname;
    std::string description;
    // Property URLs accepted as query parameters, in order.
    std::vector<std::string> params;
    // Set when the endpoint accepts POST requests.
    PostHandler handle_post;

    // The describing resource; the first failing property ends it.
    Result<Resource> to_resource(Storelike& store, std::string_view subject) const;
};

}  // namespace velvary::zorbin
