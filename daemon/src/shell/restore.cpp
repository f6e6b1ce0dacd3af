/*
 * Puts the carried activity into the room log first, so that any line logged during the restore
 * event is numbered after it.
 */
#include "velvary/daemon/shell/restore.hpp"

#include <utility>

#include "velvary/daemon/shell/dispatch.hpp"

namespace velvary::daemon {

void restore_party(DaemonState& state, protocol::PartyCarry carry) {
    restore_room_log(state.room_log, std::exchange(carry.activity, {}));
    dispatch(state, core::event::RestoreParty{std::move(carry)});
}

}  // namespace velvary::daemon
