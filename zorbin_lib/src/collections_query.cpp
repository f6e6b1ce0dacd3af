#include "velvary/zorbin/collections_query.hpp"

#include "velvary/zorbin/enum_names.hpp"

namespace velvary::zorbin {

namespace json_kind {

json::Result<FilterOperator> FilterOperatorName::read(const json::Value& node) {
    // The buffered node goes through the same reader as a text would.
    std::string text;
    json::write_value(text, node);
    json::Scanner sc(text);
    return deserialize_filter_operator(sc);
}

json::Result<FilterOperator> FilterOperatorName::read_text(json::Scanner& sc) { return deserialize_filter_operator(sc); }

void FilterOperatorName::write(std::string& out, FilterOperator value) {
    json::write_escaped_json_string(out, filter_operator_name(value));
}

}  // namespace json_kind

json::Result<std::vector<ExpressionFilter>> parse_expression_filter_json(std::string_view text) {
    return read_library_json<std::vector<ExpressionFilter>>(text);
}

json::Result<Aggregation> parse_aggregation_json(std::string_view text) { return read_library_json<Aggregation>(text); }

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

PropVal prop_val_from_filter_param(const FilterParam& param) {
    return PropVal{param.property, Value::string(param.value), filter_operator_from_text(param.op)};
}

}  // namespace velvary::zorbin
