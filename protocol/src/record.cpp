/*
 * Holds the parts of record reading and writing that need no record type: wording for length
 * errors, number and id writers, readers from a parsed Value to a scalar, and the matching of
 * variant names. The integer readers share read_integer, which tells a wrong kind of node from a
 * number out of range. Both variant readers look names up with match_variant_name and return a
 * position in the caller's list.
 */
#include "velvary/protocol/record.hpp"

#include <charconv>

#include <fmt/format.h>

namespace velvary::protocol {

// Only a count of 1 takes the singular, so zero gives "0 elements".
std::string with_elements(std::string_view expecting, std::size_t count) {
    return fmt::format("{} with {} {}", expecting, count, count == 1 ? "element" : "elements");
}

std::string elements_in_sequence(std::size_t count) {
    return fmt::format("{} {} in sequence", count, count == 1 ? "element" : "elements");
}

std::string kind::detail::array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

void write_u64(std::string& out, std::uint64_t value) {
    // The largest value has 20 digits, so to_chars cannot run out of room and its error code is
    // not looked at.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void write_i64(std::string& out, std::int64_t value) {
    // A sign and 19 digits at most, so this fits as well.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void write_uuid(std::string& out, const Uuid& value) {
    out += '"';
    value.append_to(out);
    out += '"';
}

namespace {

// Integer nodes within [min, max]; other integers are invalid values, every
// other node (floating point included) of the wrong kind.
template <class T>
Result<T> read_integer(const Value& node, std::string_view word) {
    switch (node.kind()) {
        case json::Kind::unsigned_int: {
            const std::uint64_t u = node.as_u64();
            // Compared before the cast, which would otherwise wrap: for u8, 255 passes and 256 is
            // refused instead of becoming 0.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(json::invalid_value(node, word));
            return static_cast<T>(u);
        }
        case json::Kind::signed_int: {
            const std::int64_t i = node.as_i64();
            // Signed nodes are treated as negative numbers here, so unsigned targets refuse them
            // outright and signed ones check the lower bound alone: for i16, -32768 passes and
            // -32769 does not.
            if constexpr (std::is_unsigned_v<T>) {
                return std::unexpected(json::invalid_value(node, word));
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return std::unexpected(json::invalid_value(node, word));
                return static_cast<T>(i);
            }
        }
        default:
            return std::unexpected(json::invalid_type(node, word));
    }
}

}  // namespace

namespace kind {

Result<bool> Bool::read(const Value& node) {
    if (!node.is_bool()) return std::unexpected(json::invalid_type(node, "a boolean"));
    return node.as_bool();
}

Result<std::uint8_t> U8::read(const Value& node) { return read_integer<std::uint8_t>(node, "u8"); }
Result<std::uint16_t> U16::read(const Value& node) { return read_integer<std::uint16_t>(node, "u16"); }
Result<std::uint32_t> U32::read(const Value& node) { return read_integer<std::uint32_t>(node, "u32"); }
Result<std::uint64_t> U64::read(const Value& node) { return read_integer<std::uint64_t>(node, "u64"); }
// Same range as U64; only the type named in the error differs.
Result<std::uint64_t> Index::read(const Value& node) { return read_integer<std::uint64_t>(node, "usize"); }
Result<std::int16_t> I16::read(const Value& node) { return read_integer<std::int16_t>(node, "i16"); }
Result<std::int64_t> I64::read(const Value& node) { return read_integer<std::int64_t>(node, "i64"); }

// Integers are accepted too, so 3 reads as 3.0. Above 2^53 the conversion may round:
// 9007199254740993 becomes 9007199254740992.
Result<double> F64::read(const Value& node) {
    switch (node.kind()) {
        case json::Kind::unsigned_int:
            return static_cast<double>(node.as_u64());
        case json::Kind::signed_int:
            return static_cast<double>(node.as_i64());
        case json::Kind::floating:
            return node.as_f64();
        default:
            return std::unexpected(json::invalid_type(node, "f64"));
    }
}

Result<std::string> String::read(const Value& node) {
    if (!node.is_string()) return std::unexpected(json::invalid_type(node, "a string"));
    return node.as_string();
}

Result<Uuid> UuidText::read(const Value& node) {
    if (!node.is_string()) return std::unexpected(json::invalid_type(node, "a formatted UUID string"));
    return read_key(node.as_string());
}

// Takes bare text so that read and the fast path for messages parse ids by the same rule.
Result<Uuid> UuidText::read_key(std::string_view text) {
    auto parsed = Uuid::parse(text);
    if (!parsed) return std::unexpected(json::error(std::move(parsed.error())));
    return *parsed;
}

}  // namespace kind

// The match is exact, case included, and the first equal name wins; an empty list refuses every
// name.
Result<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::unexpected(json::unknown_variant(name, names));
}

// A variant without data may be its bare name or an object whose single key is that name, holding
// null or an empty object. With "a" in names, "a", {"a": null} and {"a": {}} all give its
// position, while {"a": 1} is a type error.
Result<std::size_t> read_unit_variant(const Value& node, std::span<const std::string_view> names) {
    if (node.is_string()) return match_variant_name(node.as_string(), names);
    if (!node.is_object()) return std::unexpected(json::invalid_type(node, "string or map"));
    const auto& entries = node.as_object();
    if (entries.size() != 1) return std::unexpected(json::invalid_value(node, "map with a single key"));
    // The name is matched before its value is looked at.
    auto pos = match_variant_name(entries.front().first, names);
    if (!pos) return pos;
    const Value& unit = entries.front().second;
    if (unit.is_null() || (unit.is_object() && unit.as_object().empty())) return pos;
    return std::unexpected(json::invalid_type(unit, "unit"));
}

// Drops a trailing ".0" from the number quoted in a type or value error: `1.0` becomes `1`, while
// `1.5` stays. A message with another opening, or without the closing backtick, comes back
// unchanged.
Error detail::plain_float_description(Error e) {
    for (std::string_view lead : {std::string_view("invalid type: floating point `"),
                                  std::string_view("invalid value: floating point `")}) {
        if (!e.message.starts_with(lead)) continue;
        const std::size_t end = e.message.find('`', lead.size());
        if (end == std::string::npos) return e;
        const std::string_view digits = std::string_view(e.message).substr(lead.size(), end - lead.size());
        // digits is a view into e.message, so it must not be used once the erase has run.
        if (digits.ends_with(".0")) e.message.erase(lead.size() + digits.size() - 2, 2);
        return e;
    }
    return e;
}

// Accepts a name or, unless by_name_only is set, a position: with three names, 2 is returned as it
// is and 3 is refused as out of range. Under by_name_only any number is a type error, as a
// negative one is in either mode.
Result<std::size_t> read_variant_tag(const Value& node, std::span<const std::string_view> names, bool by_name_only) {
    if (node.is_string()) return match_variant_name(node.as_string(), names);
    if (!by_name_only && node.kind() == json::Kind::unsigned_int) {
        if (node.as_u64() < names.size()) return static_cast<std::size_t>(node.as_u64());
        return std::unexpected(json::invalid_value(node, fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return std::unexpected(json::invalid_type(node, "variant identifier"));
}

}  // namespace velvary::protocol
