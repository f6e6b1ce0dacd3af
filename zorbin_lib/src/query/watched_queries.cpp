/*
 * Keeps shared query filters grouped by drive and listed under each property they filter or sort
 * on, so a lookup returns just the filters a property can concern. Filters with an unkeyed
 * condition go into a separate list that is appended to every lookup. Writers lock the mutex
 * exclusively and readers share it; results are copied handles, usable after the lock is gone.
 */
#include "velvary/zorbin/query/watched_queries.hpp"

#include <mutex>

namespace velvary::zorbin {

void WatchedQueryCache::add(QueryFilter filter) {
    auto handle = std::make_shared<const QueryFilter>(std::move(filter));
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[handle->drive.fmt()];
    entry.all.push_back(handle);
    // Returning here keeps the lists disjoint, so collect cannot yield a filter twice, and keeps
    // such a filter away from the dereference of condition.property below.
    if (handle->has_unkeyed_condition()) {
        entry.unkeyed.push_back(handle);
        return;
    }
    auto list_under = [&](const std::string& property) {
        auto& list = entry.by_property[property];
        // Comparing with the last entry is enough, as this handle is the newest under the lock:
        // conditions on a, b, a list it once under each.
        if (list.empty() || list.back() != handle) list.push_back(handle);
    };
    for (const auto& condition : handle->filters) list_under(*condition.property);
    if (handle->sort_by) list_under(*handle->sort_by);
}

void WatchedQueryCache::replace_with(WatchedQueryCache&& fresh) {
    // Going on would lock the same mutex twice.
    if (&fresh == this) return;
    std::scoped_lock lock(mutex_, fresh.mutex_);
    entries_ = std::move(fresh.entries_);
    // A moved-from map has unspecified content, so it is emptied explicitly.
    fresh.entries_.clear();
}

// Takes no lock itself; the callers hold the shared one.
void WatchedQueryCache::collect(const Entry& entry, std::string_view property, std::vector<FilterHandle>& out) {
    if (auto found = entry.by_property.find(property); found != entry.by_property.end()) {
        out.insert(out.end(), found->second.begin(), found->second.end());
    }
    out.insert(out.end(), entry.unkeyed.begin(), entry.unkeyed.end());
}

std::vector<FilterHandle> WatchedQueryCache::lookup(std::string_view drive, std::string_view property) const {
    std::vector<FilterHandle> out;
    std::shared_lock lock(mutex_);
    if (auto found = entries_.find(drive); found != entries_.end()) collect(found->second, property, out);
    return out;
}

std::vector<FilterHandle> WatchedQueryCache::scan(std::string_view property) const {
    std::vector<FilterHandle> out;
    std::shared_lock lock(mutex_);
    for (const auto& [drive, entry] : entries_) collect(entry, property, out);
    return out;
}

std::vector<FilterHandle> WatchedQueryCache::all() const {
    std::vector<FilterHandle> out;
    std::shared_lock lock(mutex_);
    for (const auto& [drive, entry] : entries_) out.insert(out.end(), entry.all.begin(), entry.all.end());
    return out;
}

}  // namespace velvary::zorbin
