/*
 * Filters subjects by computed expressions and computes aggregates, optionally grouped, over
 * resources already loaded. Filtering loads each candidate and keeps it when its expressions have
 * a value and satisfy their comparison. Aggregation makes one pass over the resources per
 * aggregate, feeding a running tally for the total and one for the resource's group, then turns
 * the tallies into results. Groups are ordered before they are cut to the limit, so the order
 * decides which ones survive.
 */
#include "velvary/zorbin/query/expression_filters.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace velvary::zorbin {

namespace {

// Running figures of one aggregate over one set of resources.
struct Tally {
    // Resources that count for the aggregate, whether or not they yield a number. With a property
    // holding 10, 20 and one value that has no numeric reading, counted is 3 and values is 2, so
    // Count gives 3 while Avg gives 15 with a count of 2.
    std::uint64_t counted = 0;
    std::uint64_t values = 0;
    double sum = 0;
    // Over the values that are numbers: a NaN only shows when nothing else came.
    std::optional<double> min;
    std::optional<double> max;

    void add(double v) {
        ++values;
        sum += v;
        // A NaN has already gone into the sum and the value count, so Sum and Avg become NaN,
        // while Min and Max carry on with the other values.
        if (std::isnan(v)) return;
        min = min ? std::min(*min, v) : v;
        max = max ? std::max(*max, v) : v;
    }
    std::optional<double> extreme(const std::optional<double>& found) const {
        // Without values there is no extreme at all; with nothing but NaN values the answer is
        // NaN, which keeps the two cases apart.
        if (!values) return std::nullopt;
        return found ? *found : std::nan("");
    }

    std::pair<std::optional<double>, std::uint64_t> result(AggregateFunction function) const {
        switch (function) {
            case AggregateFunction::Count: return {static_cast<double>(counted), counted};
            case AggregateFunction::Sum:
                return {values ? std::optional<double>(sum) : std::nullopt, values};
            case AggregateFunction::Avg:
                return {values ? std::optional<double>(sum / static_cast<double>(values)) : std::nullopt, values};
            case AggregateFunction::Min: return {extreme(min), values};
            case AggregateFunction::Max: return {extreme(max), values};
        }
        return {std::nullopt, values};
    }
};

std::optional<double> aggregate_value(const Aggregate& aggregate, const Resource& resource, std::int64_t now_ms) {
    // An expression takes precedence over a property. With neither there is no number, which suits
    // a plain Count.
    if (aggregate.expression) return aggregate.expression->evaluate(resource, now_ms);
    if (aggregate.property) {
        auto value = resource.get(*aggregate.property);
        if (!value) return std::nullopt;
        return value_as_number(*value);
    }
    return std::nullopt;
}

bool counts(const Aggregate& aggregate, const Resource& resource, const std::optional<double>& value) {
    if (aggregate.expression) return value.has_value();
    // Presence is enough here: a property whose value is not a number still counts, unlike an
    // expression, which must produce a result.
    if (aggregate.property) return resource.get(*aggregate.property).has_value();
    return true;
}

}  // namespace

bool expression_value_holds(double v, FilterOperator op, double t) {
    if (std::isnan(v) || std::isnan(t)) return false;
    switch (op) {
        // Equality means less than 1 apart in either direction: against 5, both 4.1 and 5.9 match,
        // but 4 and 6 do not.
        case FilterOperator::Equal: return std::fabs(v - t) < 1.0;
        case FilterOperator::GreaterThan: return v > t;
        case FilterOperator::GreaterThanOrEqual: return v >= t;
        case FilterOperator::LessThan: return v < t;
        case FilterOperator::LessThanOrEqual: return v <= t;
        case FilterOperator::StartsWith:
        case FilterOperator::Contains: return false;
    }
    return false;
}

bool expression_filter_holds(const ExpressionFilter& filter, const Resource& resource, const MillisClock& clock) {
    // A time set on the filter pins the result. Otherwise the clock is read on each call, so
    // filters in one scan can see slightly different times.
    const std::int64_t now = filter.now_ms ? *filter.now_ms : clock();
    auto v = filter.expression.evaluate(resource, now);
    return v && expression_value_holds(*v, filter.op, filter.value);
}

std::vector<Subject> filter_by_expression_filters(std::vector<Subject> candidates, const ResourceLoader& load,
                                                  const std::vector<ExpressionFilter>& filters,
                                                  const MillisClock& clock) {
    std::vector<Subject> kept;
    for (auto& subject : candidates) {
        auto resource = load(subject);
        // Candidates that do not load are dropped silently. The rest keep their input order, and
        // with no filters all of them are kept.
        if (!resource) continue;
        bool holds = true;
        for (const auto& filter : filters) {
            if (!expression_filter_holds(filter, *resource, clock)) {
                holds = false;
                break;
            }
        }
        if (holds) kept.push_back(std::move(subject));
    }
    return kept;
}

std::vector<AggregateResult> compute_aggregates(const std::vector<Resource>& resources, const Aggregation& aggregation,
                                                std::int64_t now_ms) {
    std::vector<AggregateResult> out;
    const auto& grouping = aggregation.group_by;
    for (const auto& aggregate : aggregation.aggregates) {
        Tally total;
        std::map<std::string, Tally> groups;
        for (const auto& resource : resources) {
            auto value = aggregate_value(aggregate, resource, now_ms);
            Tally* group = nullptr;
            // Indexing creates the group even if the resource adds nothing to it, so such groups
            // still appear in the result, with a count of 0. Resources without a group key share
            // the empty key. The pointer stays valid because std::map does not move its elements
            // on insertion.
            if (grouping) group = &groups[grouping->group_key(resource).value_or("")];
            if (counts(aggregate, resource, value)) {
                ++total.counted;
                if (group) ++group->counted;
            }
            if (value) {
                total.add(*value);
                if (group) group->add(*value);
            }
        }
        AggregateResult result;
        result.id = aggregate.id;
        result.property = aggregate.property;
        result.function = aggregate.function;
        // The total covers all resources, including those whose groups are cut off below.
        std::tie(result.value, result.count) = total.result(aggregate.function);
        if (grouping) {
            // The map yields keys in ascending order. That is the final order for granularities
            // other than Exact, and the tie order that the stable sort preserves.
            for (const auto& [key, tally] : groups) {
                AggregateGroup g{key, std::nullopt, 0};
                std::tie(g.value, g.count) = tally.result(aggregate.function);
                result.groups.push_back(std::move(g));
            }
            if (grouping->granularity == Granularity::Exact) {
                // By value, highest first; groups without one last; ties by key.
                std::stable_sort(result.groups.begin(), result.groups.end(),
                                 [](const AggregateGroup& a, const AggregateGroup& b) {
                                     // NaN sorts below every number, so the order stays total.
                                     auto rank = [](const AggregateGroup& g) {
                                         // The first member ranks number, NaN, no value as 2, 1,
                                         // 0, and 0.0 stands in where there is no comparable
                                         // number. Values 5, none, NaN, 9 thus come out as 9, 5,
                                         // NaN, none.
                                         return std::pair{g.value ? (std::isnan(*g.value) ? 1 : 2) : 0,
                                                          g.value && !std::isnan(*g.value) ? *g.value : 0.0};
                                     };
                                     return rank(a) > rank(b);
                                 });
            }
            const std::uint64_t limit = grouping->limit.value_or(100);
            // With the default limit, 101 groups become 100 and the truncated flag is set; exactly
            // 100 leave it unset.
            if (result.groups.size() > limit) {
                result.groups.resize(static_cast<std::size_t>(limit));
                result.groups_truncated = true;
            }
        }
        out.push_back(std::move(result));
    }
    return out;
}

}  // namespace velvary::zorbin
