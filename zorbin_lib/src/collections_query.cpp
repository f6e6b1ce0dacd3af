#include "velvary/zorbin/collections_query.hpp"

namespace velvary::zorbin {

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
