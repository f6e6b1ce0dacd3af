/*
 * Evaluates small arithmetic expressions over a resource's properties and moves them to and from
 * JSON. An expression holds one of several forms, and its operands are either constants or
 * property names looked up on the resource at evaluation time. Evaluation visits the form with the
 * resource and the current time, and a required operand without a numeric value makes the whole
 * result empty rather than zero. In JSON an operand is a bare number or string, while the form
 * carries a tag.
 */
#include "velvary/zorbin/query/expression.hpp"

#include <cmath>

#include "velvary/zorbin/aggregates.hpp"
#include "velvary/zorbin/json_records.hpp"

namespace velvary::zorbin {

std::optional<double> Operand::value_on(const Resource& resource) const {
    // Constants are answered without touching the resource. For a property, being absent and
    // having no numeric reading both come back as nullopt, so callers cannot tell them apart.
    if (const auto* constant = std::get_if<double>(&source)) return *constant;
    auto value = resource.get(std::get<std::string>(source));
    if (!value) return std::nullopt;
    return value_as_number(*value);
}

std::optional<double> Expression::evaluate(const Resource& resource, std::int64_t now_ms) const {
    const double now = static_cast<double>(now_ms);
    struct Visit {
        const Resource& r;
        double now;
        std::optional<double> operator()(const ExprDifference& e) const {
            auto to = e.to.value_on(r);
            auto from = e.from.value_on(r);
            if (!to || !from) return std::nullopt;
            return *to - *from;
        }
        std::optional<double> operator()(const ExprElapsed& e) const {
            auto from = e.from.value_on(r);
            if (!from) return std::nullopt;
            double end = now;
            if (e.until) {
                // The end stays at now both when no until operand is given and when it has no
                // number on this resource, so a still open item keeps growing.
                if (auto until = e.until->value_on(r)) end = *until;
            }
            return end - *from;
        }
        std::optional<double> operator()(const ExprDaysSince& e) const {
            auto from = e.from.value_on(r);
            if (!from) return std::nullopt;
            // Rounds down, not toward zero: a start one and a half days ago gives 1, a start half
            // a day ahead gives -1.
            return std::floor((now - *from) / millis_per_day);
        }
        std::optional<double> operator()(const ExprProduct& e) const {
            auto a = e.a.value_on(r);
            auto b = e.b.value_on(r);
            if (!a || !b) return std::nullopt;
            return *a * *b;
        }
        std::optional<double> operator()(const ExprOffset& e) const {
            auto from = e.from.value_on(r);
            auto days = e.days.value_on(r);
            if (!from || !days) return std::nullopt;
            return *from + *days * millis_per_day;
        }
    };
    return std::visit(Visit{resource, now}, form);
}

json::Result<Operand> read_operand(const json::Value& node) {
    if (node.is_string()) return Operand::property(node.as_string());
    // Integers are stored as double, so beyond 2^53 neighbouring values can collapse into one.
    if (node.kind() == json::Kind::unsigned_int) return Operand::constant(static_cast<double>(node.as_u64()));
    if (node.kind() == json::Kind::signed_int) return Operand::constant(static_cast<double>(node.as_i64()));
    if (node.kind() == json::Kind::floating) return Operand::constant(node.as_f64());
    return std::unexpected(json::error("data did not match any variant of untagged enum Operand"));
}

json::Result<std::optional<Operand>> read_optional_operand(const json::Value& node) {
    // JSON null means no operand and is a success; a value of another wrong type still fails
    // through read_operand.
    if (node.is_null()) return std::optional<Operand>{};
    auto operand = read_operand(node);
    if (!operand) return std::unexpected(operand.error());
    return std::optional<Operand>{std::move(*operand)};
}

json::Result<Expression> read_expression_json(const json::Value& node) {
    auto form = protocol::kind::Tagged<ExpressionForm>::read(node);
    if (!form) return std::unexpected(form.error());
    return Expression{std::move(*form)};
}

json::Result<Expression> parse_expression_json(std::string_view text) { return read_library_json<Expression>(text); }

namespace json_kind {

void OperandValue::write(std::string& out, const Operand& value) {
    // Mirrors read_operand: the JSON type alone tells a constant from a property name, so a
    // property named "5" has to stay a quoted string.
    if (const auto* constant = std::get_if<double>(&value.source)) {
        json::write_f64(out, *constant);
    } else {
        json::write_escaped_json_string(out, std::get<std::string>(value.source));
    }
}

void ExpressionValue::write(std::string& out, const Expression& value) {
    protocol::kind::Tagged<ExpressionForm>::write(out, value.form);
}

}  // namespace json_kind

}  // namespace velvary::zorbin
