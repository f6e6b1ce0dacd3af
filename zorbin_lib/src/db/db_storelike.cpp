// The parts of the store interface the database answers plainly: a scanning
// query, change notices and the hooks of the query and search indexes.
#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin::db {

Result<QueryResult> Db::query(const Query& q) {
    QueryResult result;
    ResourceScan scan = all_resources(q.include_external);
    while (auto item = scan.next()) {
        if (!*item) return std::unexpected(item->error());
        Resource& resource = **item;
        if (q.property) {
            const Value* value = resource.find(*q.property);
            if (!value) continue;
            if (q.value && !value_matches(*value, *q.value)) continue;
        }
        ++result.count;
        if (result.count <= q.offset) continue;
        if (q.limit && result.subjects.size() >= *q.limit) continue;
        result.subjects.push_back(resource.subject().fmt());
        result.resources.push_back(std::move(resource));
    }
    return result;
}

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
