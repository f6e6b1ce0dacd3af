#pragma once
// Writing and reading player-game records: one write of a list of values into
// the record of an (owner, game) pair, made first when the index has none,
// and the read of chosen owners' saved settings and data.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velvary/store/store_db.hpp"

namespace velvary::store {

using PropertyValues = std::vector<std::pair<std::string, zorbin::Value>>;

// Updates the record the index names for (owner, game) through a signed
// commit, or creates one (genesis commit) in the owner's linked drive or the
// store's own drive. Flushes before it returns.
StoreResult<void> upsert_player_game(PropertyValues values, PlayerStore& store, const std::string& owner,
                                     const std::string& game);

// The saved settings and data of every indexed record. Unreadable settings or
// data are logged and left out; a record that cannot be loaded fails it all.
StoreResult<StoredPlayerState> read_player_games(PlayerStore& store);

// Sends the saved settings and data of these owners to the daemon; nothing
// for an empty set.
StoreResult<void> load_player_game(PlayerStore& store, const std::set<std::string>& owners);

}  // namespace velvary::store
