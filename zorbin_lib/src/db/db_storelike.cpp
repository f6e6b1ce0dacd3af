// The parts of the store interface the database answers plainly: change
// notices and the hooks of the query and search indexes.
#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin::db {

void Db::subscribe(std::function<void(const ChangeNotice&)> listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

void Db::subscribe_members(std::function<void(const MembersChange&)> listener) {
    std::lock_guard lock(listeners_mutex_);
    members_listeners_.push_back(std::move(listener));
}

void Db::set_index_hooks(std::shared_ptr<IndexHooks> hooks) {
    std::lock_guard lock(hooks_mutex_);
    hooks_ = hooks ? std::move(hooks) : default_index_hooks();
}

std::shared_ptr<IndexHooks> Db::index_hooks() const {
    std::lock_guard lock(hooks_mutex_);
    return hooks_;
}

void Db::send_change(const ChangeNotice& notice) {
    std::vector<std::function<void(const ChangeNotice&)>> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(notice);
}

}  // namespace velvary::zorbin::db
