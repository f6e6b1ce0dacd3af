#pragma once
// The names of the library's enumerations and their readers: from JSON as a
// string or as a one-member object whose value is null, and, for the filter
// operator, from the stored encoding. Names are compared byte for byte.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/aggregates.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/query_conditions.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// Every accepted name in declared order; the filter operators give each
// long name followed by its short one.
inline constexpr std::array<std::string_view, 3> granularity_names = {"exact", "day", "month"};
inline constexpr std::array<std::string_view, 5> aggregate_function_names = {"sum", "count", "avg", "min", "max"};
inline constexpr std::array<std::string_view, 14> filter_operator_names = {
    "Equal", "eq", "GreaterThan", "gt", "GreaterThanOrEqual", "gte", "LessThan", "lt",
    "LessThanOrEqual", "lte", "StartsWith", "starts_with", "Contains", "contains"};

// The name the system writes (aggregate functions: aggregate_function_name).
std::string_view filter_operator_name(FilterOperator op);

// A unit enumeration at the scanner: the string form or the object form
// {"<name>": null}. Yields the index of the matching name in `names`.
json::Result<std::size_t> read_unit_enum_json(json::Scanner& sc, std::span<const std::string_view> names);
// The `granularity` of a grouping and the `function` of an aggregate.
json::Result<Granularity> read_granularity_json(json::Scanner& sc);
json::Result<AggregateFunction> read_aggregate_function_json(json::Scanner& sc);
json::Result<FilterOperator> deserialize_filter_operator(json::Scanner& sc);

// The literal null ("expected ident" when misspelt; anything else is
// "invalid type: ..., expected unit").
json::Result<void> read_null_json(json::Scanner& sc);
json::Result<bool> read_bool_json(json::Scanner& sc);
// A JSON string, turned into a subject (every text is one).
json::Result<Subject> read_subject_json(json::Scanner& sc);

// A stored filter operator: a bare identifier (name or index), or a
// one-entry map from the identifier to nil.
json::Result<FilterOperator> read_binary_filter_operator(BinaryReader& reader);
void write_binary_filter_operator(FilterOperator op, BinaryWriter& writer);

}  // namespace velvary::zorbin
