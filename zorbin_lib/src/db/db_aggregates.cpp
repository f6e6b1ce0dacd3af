// Statistics over every member of a query, not only its page: one pass over
// the members, each loaded once for all aggregates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "velvary/zorbin/db/db.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::uint64_t default_group_limit = 100;

struct Accumulator {
    std::uint64_t n = 0;
    double sum = 0;
    std::optional<double> min;
    std::optional<double> max;

    void add_number(double v) {
        sum += v;
        ++n;
        // fmin and fmax prefer the number, so a NaN never displaces a set bound.
        min = min ? std::fmin(*min, v) : v;
        max = max ? std::fmax(*max, v) : v;
    }

    std::optional<double> result(AggregateFunction function) const {
        if (function == AggregateFunction::Count) return static_cast<double>(n);
        if (n == 0) return std::nullopt;
        switch (function) {
            case AggregateFunction::Sum: return sum;
            case AggregateFunction::Avg: return sum / static_cast<double>(n);
            case AggregateFunction::Min: return min;
            case AggregateFunction::Max: return max;
            case AggregateFunction::Count: break;
        }
        return std::nullopt;
    }
};

struct Tally {
    Accumulator all;
    std::map<std::string, Accumulator> groups;
};

std::vector<AggregateGroup> ordered_groups(const Tally& tally, AggregateFunction function,
                                           const AggregateGrouping& grouping) {
    std::vector<AggregateGroup> groups;
    for (const auto& [key, acc] : tally.groups) groups.push_back({key, acc.result(function), acc.n});
    if (grouping.granularity != Granularity::Exact) return groups;  // the map keeps them in key order
    constexpr double lowest = std::numeric_limits<double>::lowest();
    std::stable_sort(groups.begin(), groups.end(), [&](const AggregateGroup& a, const AggregateGroup& b) {
        double va = a.value.value_or(lowest);
        double vb = b.value.value_or(lowest);
        if (va > vb) return true;
        if (va < vb) return false;
        return a.key < b.key;
    });
    return groups;
}

}  // namespace

Result<std::vector<AggregateResult>> Db::query_aggregates(const Query& q) {
    const Aggregation& aggregation = *q.aggregation;
    auto members = query_with_expressions(q);
    if (!members) return std::unexpected(members.error());

    std::vector<Tally> tallies(aggregation.aggregates.size());
    for (const std::string& member : *members) {
        auto resource = load_resource(member);
        if (!resource) continue;
        std::optional<std::string> key;
        if (aggregation.group_by) key = aggregation.group_by->group_key(*resource).value_or("");
        for (std::size_t i = 0; i < aggregation.aggregates.size(); ++i) {
            const AggregateRequest& request = aggregation.aggregates[i];
            const Value* sample = request.property ? resource->find(*request.property) : nullptr;
            auto add = [&](Accumulator& acc) {
                if (request.function == AggregateFunction::Count) {
                    if (!request.property || sample) ++acc.n;
                    return;
                }
                if (!sample) return;
                if (auto number = value_as_number(*sample)) acc.add_number(*number);
            };
            add(tallies[i].all);
            if (key) add(tallies[i].groups[*key]);
        }
    }

    std::vector<AggregateResult> results;
    for (std::size_t i = 0; i < aggregation.aggregates.size(); ++i) {
        const AggregateRequest& request = aggregation.aggregates[i];
        AggregateResult result;
        result.id = request.id;
        result.property = request.property;
        result.function = request.function;
        result.value = tallies[i].all.result(request.function);
        result.count = tallies[i].all.n;
        if (aggregation.group_by) {
            result.groups = ordered_groups(tallies[i], request.function, *aggregation.group_by);
            const std::uint64_t limit = aggregation.group_by->limit.value_or(default_group_limit);
            if (result.groups.size() > limit) {
                result.groups.resize(limit);
                result.groups_truncated = true;
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace velvary::zorbin::db
