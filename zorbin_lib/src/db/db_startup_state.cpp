#include <algorithm>

#include "velvary/zorbin/db/db.hpp"

namespace velvary::zorbin::db {

Result<void> Db::set_class_extenders(std::vector<ClassExtender> extenders) {
    std::unique_lock lock(extenders_mutex_);
    class_extenders_ = std::move(extenders);
    return {};
}

void Db::mark_lens_inactive(std::string_view subject) {
    std::lock_guard lock(inactive_lenses_mutex_);
    if (std::find(inactive_lenses_.begin(), inactive_lenses_.end(), subject) == inactive_lenses_.end()) {
        inactive_lenses_.emplace_back(subject);
    }
}

void Db::mark_lens_active(std::string_view subject) {
    std::lock_guard lock(inactive_lenses_mutex_);
    std::erase(inactive_lenses_, subject);
}

}  // namespace velvary::zorbin::db
