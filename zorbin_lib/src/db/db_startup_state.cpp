/*
 * Keeps the class extenders and the list of inactive lenses, each behind its own shared mutex:
 * readers take a copy under a shared lock, so later changes do not reach it, and writers lock
 * exclusively.
 */
#include <algorithm>

#include "velvary/zorbin/db/db.hpp"

namespace velvary::zorbin::db {

// Replaces the whole list; it does not add to it.
Result<void> Db::set_class_extenders(std::vector<ClassExtender> extenders) {
    std::unique_lock lock(extenders_mutex_);
    extenders_ = std::move(extenders);
    return {};
}

std::vector<ClassExtender> Db::class_extenders() const {
    std::shared_lock lock(extenders_mutex_);
    return extenders_;
}

std::vector<std::string> Db::inactive_lenses() const {
    std::shared_lock lock(inactive_lenses_mutex_);
    return inactive_lenses_;
}

void Db::mark_lens_inactive(std::string_view subject) {
    std::unique_lock lock(inactive_lenses_mutex_);
    // A lens that fails its checks again is still listed once.
    if (std::find(inactive_lenses_.begin(), inactive_lenses_.end(), subject) == inactive_lenses_.end()) {
        inactive_lenses_.emplace_back(subject);
    }
}

void Db::mark_lens_active(std::string_view subject) {
    std::unique_lock lock(inactive_lenses_mutex_);
    std::erase(inactive_lenses_, subject);
}

}  // namespace velvary::zorbin::db
