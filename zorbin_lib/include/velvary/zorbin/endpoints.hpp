#pragma once
// Endpoints: subjects the store answers with a computed resource. Each one
// is described by a resource of class Endpoint.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/resource_response.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// A GET of an endpoint: the request URL rebased on the store, the store and the reader.
struct EndpointRequest {
    std::string url;
    Storelike* store = nullptr;
    ForAgent for_agent;
};

struct Endpoint {
    using PostHandler = std::function<Result<Resource>(Storelike&, std::string_view body)>;
    using Handler = std::function<Result<ResourceResponse>(const EndpointRequest&)>;

    std::string shortname;
    std::string description;
    // Property URLs accepted as query parameters, in order.
    std::vector<std::string> params;
    // Set when the endpoint accepts POST requests.
    PostHandler handle_post;
    // The URL path the endpoint answers, compared byte for byte.
    std::string path;
    // Answers a GET with all params present; without one the description answers.
    Handler handle;

    // The describing resource; the first failing property ends it.
    Result<Resource> to_resource(Storelike& store, std::string_view subject) const;
};

}  // namespace velvary::zorbin
