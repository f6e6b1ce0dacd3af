#pragma once
// Shared by the fuzz targets: the input as text, a check that aborts with a
// message (libFuzzer then keeps the input as a crash), and the compact text
// of any declared record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "velvary/protocol/record.hpp"

namespace velvary::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

[[noreturn]] inline void fail(std::string_view what, std::string_view first = {}, std::string_view second = {}) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n  first:  %.*s\n  second: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
                 second.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view first = {}, std::string_view second = {}) {
    if (!ok) fail(what, first, second);
}

// The compact text the record layer writes for a value of T.
template <class T>
std::string write_text(const T& value) {
    std::string out;
    protocol::kind_for<T>::write(out, value);
    return out;
}

// A value read from outside, written, read again and written again: the two
// values and the two texts agree. `read` maps text to a Result<T>.
template <class T, class Read>
void check_text_round_trip(const T& first, Read&& read) {
    std::string text = write_text(first);
    auto again = read(std::string_view(text));
    if (!again) fail("written text does not read back", text, again.error().text());
    std::string text2 = write_text(*again);
    check(text == text2, "text changed on a round trip", text, text2);
    if constexpr (requires { first == *again; }) check(first == *again, "value changed on a round trip", text, text2);
}

// Calls f.template operator()<T>() for the type at index (modulo the count):
// one target can cover a family of records, the first input byte choosing.
template <class... Ts, class F>
void with_type(std::size_t index, F&& f) {
    std::size_t i = 0;
    index %= sizeof...(Ts);
    ((i++ == index ? (f.template operator()<Ts>(), 0) : 0), ...);
}

}  // namespace velvary::fuzz
