#include "velvary/protocol/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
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

namespace {

// Bytes each input byte adds when escaped: 1 for `"`, `\` and the five
// short forms, 5 for the other control bytes (\u00xx), 0 for every byte
// copied as it is.
constexpr std::array<std::uint8_t, 256> escape_extra = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 5;
    for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[c] = 1;
    return t;
}();

std::size_t escaped_extra(std::string_view text) {
    std::size_t extra = 0;
    for (unsigned char c : text) extra += escape_extra[c];
    return extra;
}

// Each byte's escaped form, padded to eight bytes so that it is copied whole.
struct EscapeForm {
    char text[8];
    std::uint8_t size;
};

constexpr std::array<EscapeForm, 256> escape_forms = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<EscapeForm, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[static_cast<std::size_t>(c)] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}, 6};
    }
    t['\b'] = {{'\\', 'b'}, 2};
    t['\t'] = {{'\\', 't'}, 2};
    t['\n'] = {{'\\', 'n'}, 2};
    t['\f'] = {{'\\', 'f'}, 2};
    t['\r'] = {{'\\', 'r'}, 2};
    t['"'] = {{'\\', '"'}, 2};
    t['\\'] = {{'\\', '\\'}, 2};
    return t;
}();

// Room the body writer may touch past the escaped text.
constexpr std::size_t escape_slack = 8;

// Writes the escaped body of `text` at `p`, which has room for it and
// escape_slack bytes more. Texts with escapes are mostly short runs between
// quotes (avatars), so bytes go one at a time.
char* write_escaped_body(char* p, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (escape_extra[c] == 0) {
            *p++ = ch;
        } else {
            std::memcpy(p, escape_forms[c].text, sizeof escape_forms[c].text);
            p += escape_forms[c].size;
        }
    }
    return p;
}

}  // namespace

void write_escaped_json_string(std::string& out, std::string_view text) {
    // One pass measures, the second writes into room made once.
    const std::size_t extra = escaped_extra(text);
    const std::size_t start = out.size();
    const std::size_t size = start + text.size() + extra + 2;
    const std::size_t room = extra == 0 ? size : size + escape_slack;
    auto fill = [&](char* data, std::size_t) {
        char* p = data + start;
        *p++ = '"';
        if (extra == 0) {
            // Plain text, the common case, is copied at once.
            std::memcpy(p, text.data(), text.size());
            p += text.size();
        } else {
            p = write_escaped_body(p, text);
        }
        *p = '"';
        return size;
    };
#if defined(__cpp_lib_string_resize_and_overwrite)
    out.resize_and_overwrite(room, fill);
#else
    out.resize(room);
    fill(out.data(), room);
    out.resize(size);
#endif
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

namespace {

template <typename T>
void append_integer(std::string& out, T value) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

}  // namespace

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
                case Kind::unsigned_int: append_integer(out, current->as_u64()); break;
                case Kind::signed_int: append_integer(out, current->as_i64()); break;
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
