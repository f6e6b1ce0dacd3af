#pragma once
// Settings and saved data that the player store sends during the evening
// (a returning player's drive, a sync with the hub) reaching the party.

#include "velvary/daemon/shell/state.hpp"
#include "velvary/store/records.hpp"

namespace velvary::daemon {

// Notes the settings as what the store holds, so the next write-through
// sends only what differs from them, then hands both maps to the reducer.
// Runs on the state's strand.
void apply_player_store_update(DaemonState& state, store::StoredPlayerState update);

}  // namespace velvary::daemon
