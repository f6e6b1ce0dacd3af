#pragma once
// Helpers shared by the record tests: JSON text in, written text or error text out.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace velvary::protocol::testing {

inline json::Value parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) {
        ADD_FAILURE() << "test input does not parse: " << text << ": " << v.error().text();
        return {};
    }
    return std::move(*v);
}

// Reads a T from the node; gives its written form, or "error: " and the text.
// A value that reads is also written, read back and compared, so every
// successful case doubles as a round trip.
template <class T>
std::string outcome(const json::Value& node) {
    auto value = read<T>(node);
    if (!value) return "error: " + value.error().message;
    std::string written = to_json(*value);
    auto again = json::parse(written);
    if (!again) return "written text does not parse: " + written;
    auto back = read<T>(*again);
    if (!back) return "written text does not read back: " + written + ": " + back.error().message;
    if (!(*back == *value)) return "read back differs: " + written;
    return written;
}

template <class T>
std::string outcome_of(std::string_view text) {
    return outcome<T>(parse_json(text));
}

using Runner = std::function<std::string(const json::Value&)>;

template <class T>
Runner runner() {
    return [](const json::Value& node) { return outcome<T>(node); };
}

}  // namespace velvary::protocol::testing
