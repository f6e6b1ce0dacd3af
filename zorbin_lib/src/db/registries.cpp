/*
 * Holds class extenders, endpoints and the subjects of inactive lenses in three vectors, each
 * behind its own shared mutex, so work on one list never waits for another. Readers get copies,
 * which stay usable after the lock is released but do not follow later changes.
 */
#include "velvary/zorbin/db/registries.hpp"

#include <algorithm>
#include <mutex>

namespace velvary::zorbin::db {

void Registries::set_class_extenders(std::vector<ClassExtender> extenders) {
    std::unique_lock lock(extenders_mutex_);
    extenders_ = std::move(extenders);
}

void Registries::register_class_extender(ClassExtender extender) {
    std::unique_lock lock(extenders_mutex_);
    // A named extender replaces the one of the same name and moves to the end of the list; unnamed
    // ones are added without any such check.
    if (extender.name) {
        std::erase_if(extenders_, [&](const ClassExtender& e) { return e.name == extender.name; });
    }
    extenders_.push_back(std::move(extender));
}

std::vector<ClassExtender> Registries::class_extenders() const {
    std::shared_lock lock(extenders_mutex_);
    return extenders_;
}

void Registries::register_endpoint(Endpoint endpoint) {
    std::unique_lock lock(endpoints_mutex_);
    endpoints_.push_back(std::move(endpoint));
}

std::optional<Endpoint> Registries::endpoint_at(std::string_view path) const {
    std::shared_lock lock(endpoints_mutex_);
    // The path must match exactly, and if two endpoints share one, the one registered first is
    // returned.
    for (const auto& e : endpoints_) {
        if (e.path == path) return e;
    }
    return std::nullopt;
}

std::vector<std::string> Registries::inactive_lenses() const {
    std::shared_lock lock(inactive_lenses_mutex_);
    return inactive_lenses_;
}

void Registries::mark_lens_inactive(std::string_view subject) {
    std::unique_lock lock(inactive_lenses_mutex_);
    if (std::find(inactive_lenses_.begin(), inactive_lenses_.end(), subject) == inactive_lenses_.end()) {
        inactive_lenses_.emplace_back(subject);
    }
}

void Registries::mark_lens_active(std::string_view subject) {
    std::unique_lock lock(inactive_lenses_mutex_);
    std::erase(inactive_lenses_, subject);
}

}  // namespace velvary::zorbin::db
