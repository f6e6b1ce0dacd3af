#pragma once
// The shared pieces of aggregates over query members: the number a value
// counts as, the group a resource falls into (dates and timestamps by day or
// month in the caller's time zone), and the JSON form of the results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

enum class Granularity { Exact, Day, Month };

struct AggregateGrouping {
    std::string property;
    Granularity granularity = Granularity::Exact;
    std::int64_t tz_offset_minutes = 0;
    std::optional<std::uint64_t> limit;

    std::optional<std::string> group_key(const Resource& resource) const;
};

struct AggregateGroup {
    std::string key;
    std::optional<double> value;
    std::uint64_t count = 0;
};

struct AggregateResult {
    std::optional<std::string> id;
    std::optional<std::string> property;
    AggregateFunction function = AggregateFunction::Count;
    std::optional<double> value;
    std::uint64_t count = 0;
    std::vector<AggregateGroup> groups;
    bool groups_truncated = false;
};

std::optional<double> value_as_number(const Value& value);
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

struct CivilDate {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
};
CivilDate civil_from_days(std::int64_t days);

std::string_view aggregate_function_name(AggregateFunction function);
std::string_view granularity_name(Granularity granularity);

json::Value aggregate_group_json(const AggregateGroup& group);
json::Value aggregate_result_json(const AggregateResult& result);
// Cannot fail: a value that JSON has no number for (NaN, infinite) is null.
json::Value aggregate_results_json(const std::vector<AggregateResult>& results);

}  // namespace velvary::zorbin
