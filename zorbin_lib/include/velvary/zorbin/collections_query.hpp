#pragma once
// The extra parts of a member query that a collection request may carry:
// expression filters and an aggregation, and the readers of their JSON texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"
#include "velvary/zorbin/aggregates.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/query/expression.hpp"
#include "velvary/zorbin/query_conditions.hpp"

namespace velvary::zorbin {

// A condition on a number computed per member: the expression at the
// filter's moment (or the current time) compared with the threshold.
struct ExpressionFilter {
    Expression expression;
    FilterOperator op = FilterOperator::Equal;
    double value = 0;
    std::optional<std::int64_t> now_ms;
    friend bool operator==(const ExpressionFilter&, const ExpressionFilter&) = default;
};

// One number to compute: of the expression when given, else of the property.
struct Aggregate {
    std::optional<std::string> id;
    std::optional<std::string> property;
    std::optional<Expression> expression;
    AggregateFunction function = AggregateFunction::Count;
    friend bool operator==(const Aggregate&, const Aggregate&) = default;
};
using AggregateRequest = Aggregate;

// Declared before Aggregation, whose comparison uses it.
inline bool operator==(const AggregateGrouping& a, const AggregateGrouping& b) {
    return a.property == b.property && a.granularity == b.granularity && a.tz_offset_minutes == b.tz_offset_minutes &&
           a.limit == b.limit;
}

struct Aggregation {
    std::vector<Aggregate> aggregates;
    std::optional<AggregateGrouping> group_by;
    // The moment expressions are evaluated at; none is the current time.
    std::optional<std::int64_t> now_ms;
    friend bool operator==(const Aggregation&, const Aggregation&) = default;
};

json::Result<std::vector<ExpressionFilter>> parse_expression_filter_json(std::string_view text);
json::Result<Aggregation> parse_aggregation_json(std::string_view text);

// ">" or "gt", ">=" or "gte", "<" or "lt", "<=" or "lte", "starts_with",
// "contains"; anything else (or nothing) is equality.
FilterOperator filter_operator_from_text(const std::optional<std::string>& text);
// The filter with its value as a String value.
PropVal prop_val_from_filter_param(const FilterParam& param);

namespace json_kind {
// The aggregate function by name, or as {"<name>": null}.
struct AggregateFunctionName {
    using type = AggregateFunction;
    static json::Result<type> read(const json::Value& node);
    static void write(std::string& out, type value) {
        json::write_escaped_json_string(out, aggregate_function_name(value));
    }
    static json::Result<type> read_text(json::Scanner& sc);
};
// The filter operator by any of its names, or as {"<name>": null}.
struct FilterOperatorName {
    using type = FilterOperator;
    static json::Result<type> read(const json::Value& node);
    static void write(std::string& out, type value);
    static json::Result<type> read_text(json::Scanner& sc);
};
// The grouping's granularity by name, or as {"<name>": null}.
struct GranularityName {
    using type = Granularity;
    static json::Result<type> read(const json::Value& node);
    static void write(std::string& out, type value) { json::write_escaped_json_string(out, granularity_name(value)); }
    static json::Result<type> read_text(json::Scanner& sc);
};
}  // namespace json_kind

}  // namespace velvary::zorbin

namespace velvary::protocol {

template <>
struct KindFor<zorbin::AggregateFunction> {
    using type = zorbin::json_kind::AggregateFunctionName;
};
template <>
struct KindFor<zorbin::FilterOperator> {
    using type = zorbin::json_kind::FilterOperatorName;
};
template <>
struct TextKind<zorbin::json_kind::FilterOperatorName> {
    static Result<zorbin::FilterOperator> read(TextSource& src) {
        auto op = zorbin::json_kind::FilterOperatorName::read_text(src.scanner());
        if (!op) return text_detail::fail(std::move(op));
        return op;
    }
};
template <>
struct KindFor<zorbin::Granularity> {
    using type = zorbin::json_kind::GranularityName;
};
template <>
struct TextKind<zorbin::json_kind::AggregateFunctionName> {
    static Result<zorbin::AggregateFunction> read(TextSource& src) {
        auto function = zorbin::json_kind::AggregateFunctionName::read_text(src.scanner());
        if (!function) return text_detail::fail(std::move(function));
        return function;
    }
};
template <>
struct TextKind<zorbin::json_kind::GranularityName> {
    static Result<zorbin::Granularity> read(TextSource& src) {
        auto granularity = zorbin::json_kind::GranularityName::read_text(src.scanner());
        if (!granularity) return text_detail::fail(std::move(granularity));
        return granularity;
    }
};

template <>
struct RecordOf<zorbin::ExpressionFilter> {
    static constexpr std::string_view expecting = "struct ExpressionFilter";
    static constexpr auto fields = std::tuple{
        field("expression", &zorbin::ExpressionFilter::expression, Read::required),
        field("operator", &zorbin::ExpressionFilter::op, Read::defaulted),
        field("value", &zorbin::ExpressionFilter::value, Read::required),
        field("now_ms", &zorbin::ExpressionFilter::now_ms, Read::optional, Write::omit_absent),
    };
};
template <>
struct RecordOf<zorbin::Aggregate> {
    static constexpr std::string_view expecting = "struct Aggregate";
    static constexpr auto fields = std::tuple{
        field("id", &zorbin::Aggregate::id, Read::optional, Write::omit_absent),
        field("property", &zorbin::Aggregate::property, Read::optional, Write::omit_absent),
        field("expression", &zorbin::Aggregate::expression, Read::optional, Write::omit_absent),
        field("function", &zorbin::Aggregate::function, Read::required),
    };
};
template <>
struct RecordOf<zorbin::AggregateGrouping> {
    static constexpr std::string_view expecting = "struct AggregateGrouping";
    static constexpr auto fields = std::tuple{
        field("property", &zorbin::AggregateGrouping::property, Read::required),
        field("granularity", &zorbin::AggregateGrouping::granularity, Read::defaulted),
        field("tz_offset_minutes", &zorbin::AggregateGrouping::tz_offset_minutes, Read::defaulted),
        field("limit", &zorbin::AggregateGrouping::limit, Read::optional, Write::omit_absent),
    };
};
template <>
struct RecordOf<zorbin::Aggregation> {
    static constexpr std::string_view expecting = "struct Aggregation";
    static constexpr auto fields = std::tuple{
        field("aggregates", &zorbin::Aggregation::aggregates, Read::required),
        field("group_by", &zorbin::Aggregation::group_by, Read::optional, Write::omit_absent),
        field("now_ms", &zorbin::Aggregation::now_ms, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol
