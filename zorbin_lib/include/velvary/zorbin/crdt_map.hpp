#pragma once
// Comparing two states of a CRDT map, and reading the integer counter "c" of
// a map value. Written against the little they need of the CRDT layer's
// values, so any value type that offers it works:
//   v == w                 the layer's equality of values
//   v.as_map()             pointer to its entries (text key to value) or null
//   v.as_i64(), v.as_f64() the number it holds, if it is that kind

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velvary::zorbin {

template <typename V>
concept CrdtValue = requires(const V& v) {
    { v == v } -> std::convertible_to<bool>;
    { v.as_i64() } -> std::convertible_to<std::optional<std::int64_t>>;
    { v.as_f64() } -> std::convertible_to<std::optional<double>>;
    v.as_map();
};

template <typename V>
struct CrdtMapChange {
    std::optional<V> before;
    std::optional<V> after;
    std::string key;
};

// Added and changed keys in key order, then removed keys in key order.
template <typename V, typename Map>
std::vector<CrdtMapChange<V>> diff_crdt_maps(const Map& before, const Map& after) {
    std::vector<CrdtMapChange<V>> out;
    for (const auto& [key, value] : after) {
        auto it = before.find(key);
        if (it != before.end() && it->second == value) continue;
        out.push_back({it == before.end() ? std::nullopt : std::optional<V>(it->second), value, key});
    }
    for (const auto& [key, value] : before) {
        if (after.find(key) == after.end()) out.push_back({value, std::nullopt, key});
    }
    return out;
}

template <CrdtValue V>
std::optional<std::int64_t> crdt_map_int_field_c(const V& value) {
    const auto* map = value.as_map();
    if (!map) return std::nullopt;
    auto it = map->find("c");
    if (it == map->end()) return std::nullopt;
    if (auto i = it->second.as_i64()) return *i;
    if (auto d = it->second.as_f64()) {
        if (!std::isfinite(*d)) return std::nullopt;
        double t = std::trunc(*d);
        constexpr double top = 9223372036854775808.0;  // 2^63
        if (t >= top) return std::numeric_limits<std::int64_t>::max();
        if (t < -top) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    return std::nullopt;
}

}  // namespace velvary::zorbin
