/*
 * Reads and writes the enum names of collection queries and turns a filter parameter into a
 * property condition. A JSON node that is already parsed is written back to text and given to the
 * same reader that serves raw text, so both entry points accept the same spellings. The mapping at
 * the end stands apart from those readers: it takes short forms such as gt and cannot fail.
 */
#include "velvary/zorbin/collections_query.hpp"

#include "velvary/zorbin/enum_names.hpp"

namespace velvary::zorbin {

namespace json_kind {

namespace {
// A buffered node goes through the same reader as a text would. A place in
// the rewritten text means nothing to the caller, who places the failure.
template <class Read>
auto read_written(const json::Value& node, Read read) {
    std::string text;
    json::write_value(text, node);
    json::Scanner sc(text);
    auto r = read(sc);
    if (!r) r.error().line = r.error().column = 0;
    return r;
}
}  // namespace

json::Result<FilterOperator> FilterOperatorName::read(const json::Value& node) {
    return read_written(node, deserialize_filter_operator);
}

json::Result<FilterOperator> FilterOperatorName::read_text(json::Scanner& sc) { return deserialize_filter_operator(sc); }

json::Result<AggregateFunction> AggregateFunctionName::read(const json::Value& node) {
    return read_written(node, read_aggregate_function_json);
}

json::Result<AggregateFunction> AggregateFunctionName::read_text(json::Scanner& sc) {
    return read_aggregate_function_json(sc);
}

json::Result<Granularity> GranularityName::read(const json::Value& node) {
    return read_written(node, read_granularity_json);
}

json::Result<Granularity> GranularityName::read_text(json::Scanner& sc) { return read_granularity_json(sc); }

void FilterOperatorName::write(std::string& out, FilterOperator value) {
    json::write_escaped_json_string(out, filter_operator_name(value));
}

}  // namespace json_kind

json::Result<std::vector<ExpressionFilter>> parse_expression_filter_json(std::string_view text) {
    return read_library_json<std::vector<ExpressionFilter>>(text);
}

json::Result<Aggregation> parse_aggregation_json(std::string_view text) { return read_library_json<Aggregation>(text); }

// An absent or unknown operator becomes Equal without an error. Matching is exact and
// case-sensitive, so "gte" gives GreaterThanOrEqual while "GTE" gives Equal.
FilterOperator filter_operator_from_text(const std::optional<std::string>& text) {
    if (!text) return FilterOperator::Equal;
    const std::string& t = *text;
    if (t == ">" || t == "gt") return FilterOperator::GreaterThan;
    if (t == ">=" || t == "gte") return FilterOperator::GreaterThanOrEqual;
    if (t == "<" || t == "lt") return FilterOperator::LessThan;
    if (t == "<=" || t == "lte") return FilterOperator::LessThanOrEqual;
    if (t == "starts_with") return FilterOperator::StartsWith;
    if (t == "contains") return FilterOperator::Contains;
    return FilterOperator::Equal;
}

// The value stays a plain string whatever datatype the property has: op "lt" with value "5"
// becomes LessThan against the string "5".
PropVal prop_val_from_filter_param(const FilterParam& param) {
    return PropVal{param.property, Value::string(param.value), filter_operator_from_text(param.op)};
}

}  // namespace velvary::zorbin
