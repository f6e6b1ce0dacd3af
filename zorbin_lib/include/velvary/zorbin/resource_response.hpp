#pragma once
// What an extended read, an endpoint or a fetch answers: one resource, a
// resource with the resources it references, or a pointer to another subject.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

struct ResourceResponse {
    enum class Kind { Resource, ResourceWithReferenced, Redirect };

    Kind kind = Kind::Resource;
    // The main resource; absent only for a redirect.
    std::optional<Resource> resource;
    std::vector<Resource> referenced;
    // The subject a redirect points at.
    std::string redirect;

    static ResourceResponse of(Resource r) { return ResourceResponse{Kind::Resource, std::move(r), {}, {}}; }
    static ResourceResponse with_referenced(Resource r, std::vector<Resource> refs) {
        return ResourceResponse{Kind::ResourceWithReferenced, std::move(r), std::move(refs), {}};
    }
    static ResourceResponse redirect_to(std::string subject) {
        return ResourceResponse{Kind::Redirect, std::nullopt, {}, std::move(subject)};
    }
};

}  // namespace velvary::zorbin
