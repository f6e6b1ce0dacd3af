/*
 * Words the errors about types, values, lengths and fields. A value is first turned into a short
 * phrase by describe, then joined with what was expected. The results are made with error and so
 * carry no position; Scanner::locate can add one later. The functions for unknown names replace
 * malformed UTF-8 before quoting the name.
 */
#include <fmt/format.h>

#include <cmath>

#include "json_float.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::json {

namespace {

using protocol::append_utf8;
using protocol::decode_utf8;
using protocol::lossy_utf8;

std::string backticked_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// C0, DEL and C1 controls cannot be shown as they are.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

// The default hides control characters only; the other overload lets the caller decide.
std::string describe_string(std::string_view text) { return describe_string(text, is_control); }

// Named escapes are matched before the hidden test is asked, so a newline reads as an escape
// whatever the callback says. Other hidden characters are shown by number: DEL becomes a backslash
// followed by u{7f}. Malformed bytes appear as U+FFFD, as decode_utf8 returns them.
std::string describe_string(std::string_view text, bool (*hidden)(char32_t)) {
    std::string out = "\"";
    // No increment here, because decode_utf8 moves i past what it read.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = decode_utf8(text, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (hidden(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// The form matters for finite values only. In the plain form a text without a point gets ".0", so
// that "3" becomes "3.0" and is not mistaken for an integer; infinities and NaN get no suffix.
std::string describe_float(double value, FloatForm form) {
    if (form == FloatForm::written && std::isfinite(value)) return format_f64(value);
    std::string s = format_f64_plain(value);
    if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Scalars are shown with their value, arrays and objects by kind alone, which keeps messages short
// however large the container is.
std::string describe(const Value& value, FloatForm form) {
    switch (value.kind()) {
        case Kind::null: return "null";
        case Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::unsigned_int: return fmt::format("integer `{}`", value.as_u64());
        case Kind::signed_int: return fmt::format("integer `{}`", value.as_i64());
        case Kind::floating: return fmt::format("floating point `{}`", describe_float(value.as_f64(), form));
        case Kind::string: return "string " + describe_string(value.as_string());
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "null";
}

// For the integer 5 where a string was wanted, the message is: invalid type: integer `5`, expected
// a string. The form is used for floating values only.
Error invalid_type(const Value& value, std::string_view expected, FloatForm form) {
    return error(fmt::format("invalid type: {}, expected {}", describe(value, form), expected));
}

Error invalid_value(const Value& value, std::string_view expected, FloatForm form) {
    return error(fmt::format("invalid value: {}, expected {}", describe(value, form), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view key) { return error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) { return error(fmt::format("duplicate field `{}`", key)); }

// The wording follows the count: "nothing", one name, two names joined by "or", and from three on
// "one of" with a comma-separated list.
std::string expected_alternatives(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "nothing";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: return "one of " + backticked_list(names);
    }
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    // An empty list needs its own sentence, since the general one would end in "expected nothing".
    if (expected.empty()) return error(fmt::format("unknown variant `{}`, there are no variants", lossy_utf8(name)));
    return error(fmt::format("unknown variant `{}`, expected {}", lossy_utf8(name), expected_alternatives(expected)));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    if (expected.empty()) return error(fmt::format("unknown field `{}`, there are no fields", lossy_utf8(key)));
    return error(fmt::format("unknown field `{}`, expected {}", lossy_utf8(key), expected_alternatives(expected)));
}

}  // namespace velvary::json
