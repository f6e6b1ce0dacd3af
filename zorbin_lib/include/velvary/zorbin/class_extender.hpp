#pragma once
// Class extenders: hooks the store runs on resources of given classes. This
// holds the class list and the decisions the store asks of an extender before
// it runs it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

struct ClassExtender {
    // Canonical subject texts, in the order given, duplicates kept.
    std::vector<std::string> classes;
    std::optional<std::string> name;
    // Set when a plugin declared the extender.
    std::optional<std::string> plugin;
    // What the store runs when such a resource is read.
    std::function<Result<Resource>(Resource)> on_get;

    ClassExtender& set_classes(const std::vector<std::string>& texts);
    // A plugin's extender never runs on plugin or installation resources.
    bool applies_to(const Resource& resource) const;
    bool matches_classes(const Resource& resource) const;
    // Warns about classes declared as http(s) URLs around a bare identifier.
    void warn_on_url_classes() const;
};

}  // namespace velvary::zorbin
