#include "velvary/protocol/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json_float.hpp"

namespace velvary::json {

namespace detail {

Digits shortest_digits(double value) {
    // Scientific form of the shortest round-trip representation:
    // [-]d[.ddd]e[+-]XX
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    Digits d;
    std::size_t i = 0;
    if (!s.empty() && s[0] == '-') {
        d.negative = true;
        ++i;
    }
    for (; i < s.size() && s[i] != 'e'; ++i) {
        if (s[i] != '.') d.digits.push_back(s[i]);
    }
    // Skip 'e', read the signed exponent.
    ++i;
    bool neg_exp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg_exp = s[i] == '-';
        ++i;
    }
    int e = 0;
    std::from_chars(s.data() + i, s.data() + s.size(), e);
    d.exponent = neg_exp ? -e : e;
    return d;
}

std::string positional(const Digits& d) {
    std::string out;
    if (d.negative) out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent >= 0) {
        if (n <= d.exponent + 1) {
            out += d.digits;
            out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
        } else {
            out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
            out.push_back('.');
            out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

}  // namespace detail

void write_escaped_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes copied unchanged
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    const detail::Digits d = detail::shortest_digits(value);
    if (d.exponent >= -5 && d.exponent <= 15) {
        std::string p = detail::positional(d);
        out += p;
        if (p.find('.') == std::string::npos) out += ".0";
        return;
    }
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    out.push_back(d.exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(d.exponent));
}

std::string format_f64(double value) {
    std::string out;
    write_f64(out, value);
    return out;
}

std::string format_f64_plain(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return detail::positional(detail::shortest_digits(value));
}

void write_value(std::string& out, const Value& value) {
    // One frame per open container: the container and the next child index.
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const Value* current = &value;
    for (;;) {
        if (current != nullptr) {
            switch (current->kind()) {
                case Kind::null: out += "null"; break;
                case Kind::boolean: out += current->as_bool() ? "true" : "false"; break;
                case Kind::unsigned_int: out += std::to_string(current->as_u64()); break;
                case Kind::signed_int: out += std::to_string(current->as_i64()); break;
                case Kind::floating: write_f64(out, current->as_f64()); break;
                case Kind::string: write_escaped_json_string(out, current->as_string()); break;
                case Kind::array:
                    out.push_back('[');
                    stack.push_back({current, 0});
                    break;
                case Kind::object:
                    out.push_back('{');
                    stack.push_back({current, 0});
                    break;
            }
            current = nullptr;
        }
        if (stack.empty()) return;
        Frame& top = stack.back();
        if (top.container->is_array()) {
            const auto& a = top.container->as_array();
            if (top.next == a.size()) {
                out.push_back(']');
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out.push_back(',');
            current = &a[top.next++];
        } else {
            const auto& o = top.container->as_object();
            if (top.next == o.size()) {
                out.push_back('}');
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out.push_back(',');
            const Member& m = o[top.next++];
            write_escaped_json_string(out, m.first);
            out.push_back(':');
            current = &m.second;
        }
    }
}

std::string to_string(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

void write_sorted_keys(std::string& out, const Value& value) { write_value(out, sort_keys(value)); }

}  // namespace velvary::json
