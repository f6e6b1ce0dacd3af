/*
 * Follows parent links from a resource upwards through the store. get_parent takes one step and
 * has_ancestor repeats it until it meets the wanted subject, fails to find a parent or comes back
 * to a subject already passed.
 */
#include "velvary/zorbin/parent_chain.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

Result<Resource> get_parent(const Resource& resource, Storelike& store) {
    auto parent_value = resource.get(property_url("parent"));
    if (!parent_value) {
        return fail(fmt::format("Parent of {} not found: {}", resource.subject().fmt(), parent_value.error().message));
    }
    std::string parent_text = parent_value->fmt();
    auto parent = store.get_resource(Subject::parse(parent_text));
    if (!parent) {
        // The error is copied and only its message is extended, so its other details reach the
        // caller.
        ZorbinError e = parent.error();
        e.message = fmt::format("Parent of {} ({}) not found: {}", resource.subject().fmt(), parent_text, e.message);
        return std::unexpected(std::move(e));
    }
    if (parent->subject().eq(resource.subject())) {
        return fail(fmt::format("There is a circular relationship in {} (parent = same resource).",
                                resource.subject().fmt()));
    }
    return parent;
}

bool has_ancestor(const Resource& resource, Storelike& store, std::string_view ancestor) {
    // The subjects passed so far: a chain that comes back to one of them
    // (a → b → a) has nothing more to show and ends the walk.
    std::set<std::string> seen{resource.subject().to_canonical_string()};
    Resource current = resource;
    for (;;) {
        auto parent = get_parent(current, store);
        // Any failure to fetch a parent, a self-parent included, counts as "not an ancestor".
        if (!parent) return false;
        // Compared as text, so ancestor must be written as fmt() writes it. For a chain a, b, c
        // starting at a, the second step finds c.
        if (parent->subject().fmt() == ancestor) return true;
        if (!seen.insert(parent->subject().to_canonical_string()).second) return false;
        current = std::move(*parent);
    }
}

}  // namespace velvary::zorbin
