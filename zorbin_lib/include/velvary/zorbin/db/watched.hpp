#pragma once
// A database's watched queries in memory: the cache of filters the write path
// looks up for every atom, and the drive each filter's drive resource
// reports. Filters are added and the cache refilled in the writer's turn,
// but the cache is also read by queries beside a write, so both keep their
// own locks (the cache inside it), held only to look up or change an entry.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/query/watched_queries.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin::db {

class WatchedQueries {
public:
    // The same cache for the database's life; refilling changes its contents.
    std::shared_ptr<const WatchedQueryCache> cache() const { return cache_; }
    void add(QueryFilter filter) { cache_->add(std::move(filter)); }
    void replace(WatchedQueryCache&& fresh) { cache_->replace_with(std::move(fresh)); }

    // Records the drive of the filter's drive resource; load reads that
    // resource's drive (nothing when it has none or is not stored). A
    // mapping once found is kept; a missing one is looked for again.
    void map_drive(const QueryFilter& filter, const std::function<std::optional<Subject>(std::string_view)>& load);
    // A local identifier's resource lies in the filter's drive when its own drive is the mapped one.
    bool in_query_drive(const QueryFilter& filter, const Resource& resource) const;

private:
    const std::shared_ptr<WatchedQueryCache> cache_ = std::make_shared<WatchedQueryCache>();
    mutable std::shared_mutex drives_mutex_;
    std::map<std::string, std::optional<Subject>, std::less<>> drives_;
};

}  // namespace velvary::zorbin::db
