#pragma once
// Linking a player's drive: the link is recorded, the drive's records are
// read again, and each of the player's earlier records is merged into the
// drive's record for its game (the newer saved data, the settings joined,
// the drive's winning a clash); an earlier record in the store's own drive
// is destroyed afterwards.

#include <string>

#include "velvary/store/store_db.hpp"

namespace velvary::store {

// "a player's drive cannot be the store's own drive"
inline constexpr std::string_view own_drive_refusal = "a player's drive cannot be the store's own drive";

StoreResult<void> link_player_drive(PlayerStore& store, const std::string& owner, const std::string& drive);

// Destroys a record through a signed commit of the store's agent.
StoreResult<void> destroy_record(PlayerStore& store, const std::string& subject);

}  // namespace velvary::store
