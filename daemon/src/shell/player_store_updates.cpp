#include "velvary/daemon/shell/player_store_updates.hpp"

#include "velvary/daemon/shell/dispatch.hpp"

namespace velvary::daemon {

void apply_player_store_update(DaemonState& state, store::StoredPlayerState update) {
    // Without this copy the values would go back to the store as a change,
    // and a stale one could overwrite a newer value saved on another host.
    // Owners and games the update leaves out keep what was noted for them.
    auto& stored = state.services.stored_player_settings;
    for (const auto& [owner, games] : update.settings) {
        auto& held = stored[owner];
        for (const auto& [game, values] : games) held.insert_or_assign(game, values);
    }
    dispatch(state, core::event::PlayerStoreSynced{std::move(update.settings), std::move(update.data)});
}

}  // namespace velvary::daemon
