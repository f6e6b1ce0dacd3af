#pragma once
// What is registered on a database and read by its requests: the class
// extenders, the endpoints and the lenses (the active registry, and the
// stored lenses that failed to activate). Each list has a lock of its own,
// held only to copy or change it, never while an extender or endpoint runs.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/class_extender.hpp"
#include "velvary/zorbin/endpoints.hpp"
#include "velvary/zorbin/lens.hpp"

namespace velvary::zorbin::db {

class Registries {
public:
    // Replaced as a whole at start-up.
    void set_class_extenders(std::vector<ClassExtender> extenders);
    // Replaces a registered extender of the same name and puts it last.
    void register_class_extender(ClassExtender extender);
    std::vector<ClassExtender> class_extenders() const;

    // Endpoints answer in the order registered.
    void register_endpoint(Endpoint endpoint);
    // The first endpoint of that path.
    std::optional<Endpoint> endpoint_at(std::string_view path) const;

    SharedLensRegistry& lenses() { return lenses_; }
    const SharedLensRegistry& lenses() const { return lenses_; }
    // Stored lenses that failed to activate, each once, in the order they failed.
    std::vector<std::string> inactive_lenses() const;
    void mark_lens_inactive(std::string_view subject);
    void mark_lens_active(std::string_view subject);

private:
    mutable std::shared_mutex extenders_mutex_;
    std::vector<ClassExtender> extenders_;
    mutable std::shared_mutex endpoints_mutex_;
    std::vector<Endpoint> endpoints_;
    SharedLensRegistry lenses_;
    mutable std::shared_mutex inactive_lenses_mutex_;
    std::vector<std::string> inactive_lenses_;
};

}  // namespace velvary::zorbin::db
