#include <fmt/format.h>

#include <cmath>

#include "json_float.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::json {

namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes count as one U+FFFD each.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | at(1);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return 0xFFFD;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Names met as raw bytes are shown with each broken sequence as U+FFFD.
std::string lossy_utf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) append_utf8(out, decode_utf8(text, i));
    return out;
}

std::string backticked_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace

std::string describe_string(std::string_view text) {
    std::string out = "\"";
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
                // C0, DEL and C1 controls cannot be shown as they are.
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_float(double value, FloatForm form) {
    if (form == FloatForm::written && std::isfinite(value)) return format_f64(value);
    std::string s = format_f64_plain(value);
    if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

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

std::string expected_alternatives(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "nothing";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: return "one of " + backticked_list(names);
    }
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return error(fmt::format("unknown variant `{}`, there are no variants", lossy_utf8(name)));
    return error(fmt::format("unknown variant `{}`, expected {}", lossy_utf8(name), expected_alternatives(expected)));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    if (expected.empty()) return error(fmt::format("unknown field `{}`, there are no fields", lossy_utf8(key)));
    return error(fmt::format("unknown field `{}`, expected {}", lossy_utf8(key), expected_alternatives(expected)));
}

}  // namespace velvary::json
