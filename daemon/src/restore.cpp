/*
 * Passes a carried party on to core::restore_party_carry and returns the effects unrun, for the
 * caller to handle.
 */
#include "velvary/daemon/restore.hpp"

#include "velvary/core/party_carry.hpp"

namespace velvary::daemon {

core::Effects restore_carried_party(core::PartyModel& model, protocol::PartyCarry carry) {
    return core::restore_party_carry(model, std::move(carry));
}

}  // namespace velvary::daemon
