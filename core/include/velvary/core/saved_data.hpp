#pragma once
// One player's saved data for one game, as the party holds it.

#include "velvary/protocol/json.hpp"

#include <cstdint>

namespace velvary::core {

struct SavedPlayerData {
    json::Value data;
    std::uint64_t revision = 0;

    friend bool operator==(const SavedPlayerData&, const SavedPlayerData&) = default;
};

}  // namespace velvary::core
