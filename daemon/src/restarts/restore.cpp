/*
 * Puts a carried party back after a restart: the room log first, then the party model, then the
 * effects that the restore produced.
 */
#include "velvary/daemon/restarts/restore.hpp"

#include "velvary/core/party_carry.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/games/games.hpp"
#include "velvary/daemon/shell/effects.hpp"

namespace velvary::daemon {

core::Effects restore_carried_party(core::PartyModel& model, protocol::PartyCarry carry) {
    return core::restore_party_carry(model, std::move(carry));
}

void restore_party(DaemonState& state, protocol::PartyCarry carry) {
    // Takes the activity out before carry is moved into the model.
    restore_room_log(state.room_log, std::exchange(carry.activity, {}));
    auto effects = restore_carried_party(state.party, std::move(carry));
    // Built after the restore and stored before the effects run, so last_snapshot already
    // describes the restored party, without its library.
    auto snapshot = core::build_party_snapshot(state.party);
    snapshot.library.clear();
    state.room_log.last_snapshot = std::move(snapshot);
    run_effects(state, std::move(effects));
}

}  // namespace velvary::daemon
