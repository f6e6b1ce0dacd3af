#include "velvary/protocol/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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
// copied as it is. Only whether it is 0 is used.
constexpr std::array<std::uint8_t, 256> escape_extra = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 5;
    for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[c] = 1;
    return t;
}();

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at `p` must be escaped.
inline unsigned escape_mask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned c < 0x20, as a signed compare of both sides shifted by 0x80.
    const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                           _mm_set1_epi8(static_cast<char>(0xA0)));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#endif

// At least the bytes the escapes add: five for every byte to escape.
std::size_t escaped_extra_bound(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16) count += static_cast<std::size_t>(__builtin_popcount(escape_mask(text.data() + i)));
#endif
    for (; i < text.size(); ++i) count += escape_extra[static_cast<unsigned char>(text[i])] != 0;
    return count * 5;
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
// escape_slack bytes more. Runs of plain bytes are copied sixteen at a time
// while sixteen remain (the output then has room for them).
char* write_escaped_body(char* p, std::string_view text) {
    const char* i = text.data();
    const char* const end = i + text.size();
    auto escape = [&](unsigned char c) {
        std::memcpy(p, escape_forms[c].text, sizeof escape_forms[c].text);
        p += escape_forms[c].size;
    };
#if defined(__SSE2__)
    while (end - i >= 16) {
        const unsigned mask = escape_mask(i);
        std::memcpy(p, i, 16);
        if (mask == 0) {
            p += 16;
            i += 16;
            continue;
        }
        const auto run = static_cast<std::size_t>(__builtin_ctz(mask));
        p += run;
        i += run;
        escape(static_cast<unsigned char>(*i++));
    }
#endif
    for (; i != end; ++i) {
        const auto c = static_cast<unsigned char>(*i);
        if (escape_extra[c] == 0) {
            *p++ = static_cast<char>(c);
        } else {
            escape(c);
        }
    }
    return p;
}

}  // namespace

void write_escaped_json_string(std::string& out, std::string_view text) {
    // Room is made once, from a quick count of the bytes to escape; the text
    // is then written in one pass.
    const std::size_t start = out.size();
    const std::size_t room = start + text.size() + escaped_extra_bound(text) + 2 + escape_slack;
    auto fill = [&](char* data, std::size_t) {
        char* p = data + start;
        *p++ = '"';
        p = write_escaped_body(p, text);
        *p++ = '"';
        return static_cast<std::size_t>(p - data);
    };
#if defined(__cpp_lib_string_resize_and_overwrite)
    out.resize_and_overwrite(room, fill);
#else
    out.resize(room);
    out.resize(fill(out.data(), room));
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
