#pragma once
// Comparing two states of a CRDT map, and reading the integer counter "c" of
// a map value (the creation time of a chat-log entry).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velvary/zorbin/crdt/value.hpp"

namespace velvary::zorbin {

struct CrdtMapChange {
    std::optional<crdt::CrdtValue> before;  // none for a new key
    std::optional<crdt::CrdtValue> after;   // none for a removed key
    std::string key;
    friend bool operator==(const CrdtMapChange&, const CrdtMapChange&) = default;
};

// Added and changed keys in key order, then removed keys in key order.
std::vector<CrdtMapChange> diff_crdt_maps(const crdt::CrdtMap& before, const crdt::CrdtMap& after);

// The "c" of a map value: an integer as it is, a finite float truncated
// toward zero and saturated to the 64-bit range; anything else none.
std::optional<std::int64_t> crdt_map_int_field_c(const crdt::CrdtValue& value);

}  // namespace velvary::zorbin
