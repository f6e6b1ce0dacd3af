/*
 * Reads and writes enums by name, in JSON and in a binary form. The JSON enum readers share
 * read_unit_enum_json, which takes a name, or an object with that name as its one key and null as
 * the value, and gives back the name's index in a list. Callers turn that index into the enum
 * value, so the order of the lists is tied to the order of the enumerators.
 */
#include "velvary/zorbin/enum_names.hpp"

#include <fmt/format.h>

#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin {

namespace {

// Indexed by the enumerator's value: the order must follow FilterOperator, and a new operator
// needs an entry here, or filter_operator_name reads past the end.
constexpr std::array<std::string_view, 7> kFilterOperatorWritten = {
    "Equal", "GreaterThan", "GreaterThanOrEqual", "LessThan", "LessThanOrEqual", "StartsWith", "Contains"};

// Matching is exact, upper and lower case included. The result is an index rather than an
// enumerator, so that one function serves several enums.
json::Result<std::size_t> match_name(json::Scanner& sc, std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(sc.error_here(json::unknown_variant(name, names).message));
}

json::Error eof(json::Scanner& sc, std::string_view what) {
    return sc.error_next(std::string(what), json::Category::eof);
}

}  // namespace

std::string_view filter_operator_name(FilterOperator op) { return kFilterOperatorWritten[static_cast<std::size_t>(op)]; }

// The word itself is read by the scanner's value reader, which takes its
// letters byte by byte: white space inside a literal is "expected ident".
json::Result<void> read_null_json(json::Scanner& sc) {
    if (sc.peek_token() == json::Token::end) return std::unexpected(eof(sc, "EOF while parsing a value"));
    // Only null can start with n in JSON, so the first letter settles the type and read_value then
    // rejects a misspelt word.
    if (sc.peek() != 'n') return std::unexpected(sc.invalid_type_here("unit"));
    if (auto v = sc.read_value(); !v) return std::unexpected(v.error());
    return {};
}

json::Result<bool> read_bool_json(json::Scanner& sc) {
    if (sc.peek_token() == json::Token::end) return std::unexpected(eof(sc, "EOF while parsing a value"));
    // After a t or an f the value can only be true or false, so as_bool below has a boolean to
    // return.
    if (const char c = sc.peek(); c != 't' && c != 'f') return std::unexpected(sc.invalid_type_here("a boolean"));
    auto v = sc.read_value();
    if (!v) return std::unexpected(v.error());
    return v->as_bool();
}

json::Result<Subject> read_subject_json(json::Scanner& sc) {
    auto text = sc.read_string();
    if (!text) return std::unexpected(text.error());
    return Subject::parse(*text);
}

json::Result<std::size_t> read_unit_enum_json(json::Scanner& sc, std::span<const std::string_view> names) {
    switch (sc.peek_token()) {
        case json::Token::end: return std::unexpected(eof(sc, "EOF while parsing a value"));
        case json::Token::string: {
            auto name = sc.read_string();
            if (!name) return std::unexpected(name.error());
            return match_name(sc, *name, names);
        }
        case json::Token::object: break;
        default: return std::unexpected(sc.error_next("expected value"));
    }
    // The object form starts here. If names holds day, both "day" and {"day": null} give its
    // index, while {"day": 1} fails.
    if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
    if (sc.at_end()) return std::unexpected(eof(sc, "EOF while parsing an object"));
    if (sc.peek() == '}') return std::unexpected(sc.error_next("expected value"));
    auto key = sc.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(sc.error_here("expected value"));
    auto index = match_name(sc, **key, names);
    if (!index) return index;
    if (auto r = sc.expect_colon(); !r) return std::unexpected(r.error());
    if (auto r = read_null_json(sc); !r) return std::unexpected(r.error());
    if (auto r = sc.end_object(); !r) return std::unexpected(r.error());
    return index;
}

json::Result<Granularity> read_granularity_json(json::Scanner& sc) {
    auto index = read_unit_enum_json(sc, granularity_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<Granularity>(*index);
}

json::Result<AggregateFunction> read_aggregate_function_json(json::Scanner& sc) {
    auto index = read_unit_enum_json(sc, aggregate_function_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<AggregateFunction>(*index);
}

json::Result<FilterOperator> deserialize_filter_operator(json::Scanner& sc) {
    auto index = read_unit_enum_json(sc, filter_operator_names);
    if (!index) return std::unexpected(index.error());
    // filter_operator_names gives each operator two names, side by side, so halving the index
    // finds it: 2 and 3 both become 1, GreaterThan.
    return static_cast<FilterOperator>(*index / 2);
}

// Takes the operator as a name, in text or bytes, as an index, or as a map with one such key and
// nil for its value.
json::Result<FilterOperator> read_binary_filter_operator(BinaryReader& reader) {
    auto identify = [](const BinaryItem& key) -> json::Result<FilterOperator> {
        if (key.type == BinaryItem::Type::string || key.type == BinaryItem::Type::binary) {
            std::string_view name(reinterpret_cast<const char*>(key.data.data()), key.data.size());
            for (std::size_t i = 0; i < filter_operator_names.size(); ++i)
                if (filter_operator_names[i] == name) return static_cast<FilterOperator>(i / 2);
            return std::unexpected(json::unknown_variant(protocol::lossy_utf8(name), filter_operator_names));
        }
        // A bare number is the operator's own value and is not halved: 3 is LessThan, and 7 is out
        // of range.
        if (key.type == BinaryItem::Type::unsigned_int && !key.signed_form) {
            if (key.u < kFilterOperatorWritten.size()) return static_cast<FilterOperator>(key.u);
            return std::unexpected(json::invalid_value(json::Value(key.u), "variant index 0 <= i < 7"));
        }
        return std::unexpected(BinaryReader::invalid_type(key, "variant identifier"));
    };
    auto head = reader.next();
    if (!head) return std::unexpected(head.error());
    if (head->type != BinaryItem::Type::map) return identify(*head);
    if (head->count != 1) return std::unexpected(json::error(fmt::format("array had incorrect length, expected {}", head->count)));
    auto key = reader.next();
    if (!key) return std::unexpected(key.error());
    auto op = identify(*key);
    if (!op) return op;
    // The nil has to be read even though it says nothing, or the next read from this reader would
    // start on it.
    auto unit = reader.next();
    if (!unit) return std::unexpected(unit.error());
    if (unit->type != BinaryItem::Type::nil) {
        return std::unexpected(json::error("wrong msgpack marker " + BinaryReader::marker_name(unit->marker)));
    }
    return op;
}

void write_binary_filter_operator(FilterOperator op, BinaryWriter& writer) { writer.string(filter_operator_name(op)); }

}  // namespace velvary::zorbin
