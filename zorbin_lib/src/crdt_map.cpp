/*
 * Compares two maps by value and reads an integer out of a record's "c" entry. In the comparison
 * the added and changed keys come before the removed ones, and diff_crdt_entries depends on that
 * order to stop early.
 */
#include "velvary/zorbin/crdt_map.hpp"

#include <cmath>
#include <limits>

namespace velvary::zorbin {

std::vector<CrdtMapChange> diff_crdt_maps(const crdt::CrdtMap& before, const crdt::CrdtMap& after) {
    std::vector<CrdtMapChange> out;
    for (const auto& [key, value] : after) {
        auto it = before.find(key);
        if (it != before.end() && it->second == value) continue;
        out.push_back({it == before.end() ? std::nullopt : std::optional(it->second), value, key});
    }
    for (const auto& [key, value] : before) {
        if (!after.contains(key)) out.push_back({value, std::nullopt, key});
    }
    return out;
}

std::optional<std::int64_t> crdt_map_int_field_c(const crdt::CrdtValue& value) {
    const crdt::CrdtMap* map = value.if_map();
    if (!map) return std::nullopt;
    auto c = map->find("c");
    if (c == map->end()) return std::nullopt;
    if (const auto* i = c->second.if_int()) return *i;
    if (const auto* d = c->second.if_float(); d && std::isfinite(*d)) {
        const double t = std::trunc(*d);
        constexpr double top = 9223372036854775808.0;  // 2^63
        // Casting a double outside the int64 range is undefined, so both ends are clamped first;
        // -2^63 itself fits, hence the strict test below.
        if (t >= top) return std::numeric_limits<std::int64_t>::max();
        if (t < -top) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    return std::nullopt;
}

}  // namespace velvary::zorbin
