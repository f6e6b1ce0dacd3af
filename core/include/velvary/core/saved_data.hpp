#pragma once
// One player's saved data for one game, as the party holds and carries it.

#include "velvary/protocol/records/saved.hpp"

namespace velvary::core {

using protocol::SavedPlayerData;

}  // namespace velvary::core
