#pragma once
// Keeping the query candidates whose computed numbers pass every expression
// filter, and computing a query's aggregates over its resources.

#include <cstdint>
#include <functional>
#include <vector>

#include "velvary/zorbin/collections_query.hpp"
#include "velvary/zorbin/commit_checks.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

using ResourceLoader = std::function<Result<Resource>(const Subject&)>;

// |v - t| < 1 for Equal; StartsWith and Contains never hold; NaN fails all.
bool expression_value_holds(double value, FilterOperator op, double threshold);
bool expression_filter_holds(const ExpressionFilter& filter, const Resource& resource, const MillisClock& clock);

// The candidates whose resource loads and passes every filter, in their
// order. The clock is read anew for each filter without a moment of its own.
std::vector<Subject> filter_by_expression_filters(std::vector<Subject> candidates, const ResourceLoader& load,
                                                  const std::vector<ExpressionFilter>& filters,
                                                  const MillisClock& clock);

// One result per aggregate, in request order, at the moment now_ms.
std::vector<AggregateResult> compute_aggregates(const std::vector<Resource>& resources, const Aggregation& aggregation,
                                                std::int64_t now_ms);

}  // namespace velvary::zorbin
