#pragma once
// Whether a resource meets a filter's conditions, and the upkeep of the
// watched filters' member lists as atoms come and go.

#include <compare>
#include <functional>
#include <vector>

#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/query/watched_queries.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

bool resource_matches_filters(const Resource& resource, const QueryFilter& filter);
bool matches_operator(const Value& resource_value, const Value& filter_value, FilterOperator op);
// Numbers when both texts read as numbers (NaN equals everything), else bytes.
std::weak_ordering compare_filter_values(const Value& a, const Value& b);
// The server part: "internal:/", "https://host:8080", ...
Subject subject_origin(const Subject& subject);

// What the member upkeep needs of the database: its watched filters and its drive test.
struct WatchedFilters {
    const WatchedQueryCache& cache;
    std::function<bool(const Resource&, const QueryFilter&)> in_drive;
};

Result<void> check_if_atom_matches_watched_query_filters(const WatchedFilters& watched, const IndexAtom& atom,
                                                         const Resource& resource, bool remove,
                                                         std::vector<StorageOp>& batch);
// Moves the resource in every filter sorted by sortOrder when its sort value changed.
Result<void> reindex_resource_members(const WatchedFilters& watched, const Resource& before, const Resource& after,
                                      std::vector<StorageOp>& batch);

}  // namespace velvary::zorbin
