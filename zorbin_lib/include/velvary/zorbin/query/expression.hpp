/*
 * Models a formula as one of five plain records whose inputs are operands, and describes those
 * records to the JSON layer through template specialisations. A formula holds neither a resource
 * nor a clock: both are handed to evaluate, so one parsed expression can be applied to many
 * resources at the same moment. The kind adapters tie the read functions to the generic reader,
 * while the tables at the end fix the tag and member names. A new form therefore needs a record, a
 * place in the variant, a field table and a tag name.
 */
#pragma once
// Small numeric formulas over one resource, evaluated at one moment (Unix
// milliseconds): differences, elapsed time, whole days since a moment,
// products and moments shifted by days. Read from JSON only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

// 24 * 60 * 60 * 1000. It is a double so that dividing by it keeps part days: 129,600,000 ms gives
// 1.5, not 1.
inline constexpr double millis_per_day = 86'400'000.0;

// A property URL (a JSON string) or a constant (a JSON number).
struct Operand {
    // The alternative held decides the meaning, not the text: the string "5" names a property,
    // while the number 5 is a constant. A default-built operand holds an empty string, so it
    // counts as a property.
    std::variant<std::string, double> source;

    static Operand property(std::string url) { return Operand{std::move(url)}; }
    static Operand constant(double number) { return Operand{number}; }
    // The constant, or the property's value as a number; nothing when it has none.
    std::optional<double> value_on(const Resource& resource) const;
    // Compares the alternative first, then the value, so the property "1" never equals the
    // constant 1. A NaN constant is not equal even to itself, which makes any expression holding
    // one unequal to its own copy.
    friend bool operator==(const Operand&, const Operand&) = default;
};

struct ExprDifference {
    Operand from;
    Operand to;
    friend bool operator==(const ExprDifference&, const ExprDifference&) = default;
};
struct ExprElapsed {
    Operand from;
    // Absence is a state of its own in comparisons: a formula without this operand differs from
    // one that gives any constant here.
    std::optional<Operand> until;
    friend bool operator==(const ExprElapsed&, const ExprElapsed&) = default;
};
struct ExprDaysSince {
    Operand from;
    friend bool operator==(const ExprDaysSince&, const ExprDaysSince&) = default;
};
// Equality goes member by member, so 2 times 3 and 3 times 2 are different expressions although
// their products agree.
struct ExprProduct {
    Operand a;
    Operand b;
    friend bool operator==(const ExprProduct&, const ExprProduct&) = default;
};
// The two operands have different units: a moment in milliseconds and a count of days. A count of
// 2 stands for 172,800,000 ms.
struct ExprOffset {
    Operand from;
    Operand days;
    friend bool operator==(const ExprOffset&, const ExprOffset&) = default;
};

using ExpressionForm = std::variant<ExprDifference, ExprElapsed, ExprDaysSince, ExprProduct, ExprOffset>;

// Wrapping the variant gives the whole expression its own JSON kind, while the tag table below is
// attached to the variant inside.
struct Expression {
    ExpressionForm form;

    // Nothing when an operand has no numeric value; never fails.
    std::optional<double> evaluate(const Resource& resource, std::int64_t now_ms) const;
    friend bool operator==(const Expression&, const Expression&) = default;
};

json::Result<Operand> read_operand(const json::Value& node);
json::Result<std::optional<Operand>> read_optional_operand(const json::Value& node);
json::Result<Expression> read_expression_json(const json::Value& node);
// One whole JSON text holding an expression.
json::Result<Expression> parse_expression_json(std::string_view text);

namespace json_kind {
struct OperandValue {
    using type = Operand;
    static json::Result<type> read(const json::Value& node) { return read_operand(node); }
    static void write(std::string& out, const type& value);
};
struct ExpressionValue {
    using type = Expression;
    static json::Result<type> read(const json::Value& node) { return read_expression_json(node); }
    static void write(std::string& out, const type& value);
};
}  // namespace json_kind

}  // namespace velvary::zorbin

namespace velvary::protocol {

// Makes an operand inside a record a bare JSON string or number, not an object with a source
// member.
template <>
struct KindFor<zorbin::Operand> {
    using type = zorbin::json_kind::OperandValue;
};
template <>
struct KindFor<zorbin::Expression> {
    using type = zorbin::json_kind::ExpressionValue;
};
// Raw text is read with the same kind that serves parsed values, so both routes share one adapter.
template <>
struct TextKind<zorbin::json_kind::OperandValue> {
    static Result<zorbin::Operand> read(TextSource& src) {
        return text_detail::read_held<zorbin::json_kind::OperandValue>(src.scanner());
    }
};
template <>
struct TextKind<zorbin::json_kind::ExpressionValue> {
    static Result<zorbin::Expression> read(TextSource& src) {
        return text_detail::read_held<zorbin::json_kind::ExpressionValue>(src.scanner());
    }
};

// The quoted names are the JSON contract and the member pointers only bind them, as in
// {"kind":"difference","from":1000,"to":4000}. Renaming a C++ member leaves the JSON as it was;
// changing a quoted name does not.
template <>
struct RecordOf<zorbin::ExprDifference> {
    static constexpr std::string_view expecting = "struct variant Expression::Difference";
    static constexpr auto fields = std::tuple{
        field("from", &zorbin::ExprDifference::from, Read::required),
        field("to", &zorbin::ExprDifference::to, Read::required),
    };
};
// The second operand may be missing, as in {"kind":"elapsed","from":0}, and an absent one is left
// out when written instead of appearing as null.
template <>
struct RecordOf<zorbin::ExprElapsed> {
    static constexpr std::string_view expecting = "struct variant Expression::Elapsed";
    static constexpr auto fields = std::tuple{
        field("from", &zorbin::ExprElapsed::from, Read::required),
        field("until", &zorbin::ExprElapsed::until, Read::optional, Write::omit_absent),
    };
};
template <>
struct RecordOf<zorbin::ExprDaysSince> {
    static constexpr std::string_view expecting = "struct variant Expression::DaysSince";
    static constexpr auto fields = std::tuple{
        field("from", &zorbin::ExprDaysSince::from, Read::required),
    };
};
template <>
struct RecordOf<zorbin::ExprProduct> {
    static constexpr std::string_view expecting = "struct variant Expression::Product";
    static constexpr auto fields = std::tuple{
        field("a", &zorbin::ExprProduct::a, Read::required),
        field("b", &zorbin::ExprProduct::b, Read::required),
    };
};
// The day count is an operand too, so it can come from a property of the resource as well as from
// a fixed number.
template <>
struct RecordOf<zorbin::ExprOffset> {
    static constexpr std::string_view expecting = "struct variant Expression::Offset";
    static constexpr auto fields = std::tuple{
        field("from", &zorbin::ExprOffset::from, Read::required),
        field("days", &zorbin::ExprOffset::days, Read::required),
    };
};
template <>
struct TaggedOf<zorbin::ExpressionForm> {
    static constexpr std::string_view tag = "kind";
    // Same order as the alternatives of ExpressionForm: "daysSince" at index 2 belongs to
    // ExprDaysSince. Reordering one list without the other would pair names with the wrong
    // records.
    static constexpr std::array<std::string_view, 5> names{"difference", "elapsed", "daysSince", "product", "offset"};
    static constexpr std::string_view expecting = "internally tagged enum Expression";
    // Expressions arrive only as a collection's JSON parameters, where a
    // number in place of the kind names no expression.
    static constexpr bool tag_by_name_only = true;
};

}  // namespace velvary::protocol
