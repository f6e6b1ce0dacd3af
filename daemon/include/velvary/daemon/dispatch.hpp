#pragma once
// The one road by which the party changes: `dispatch` does the daemon's own
// bookkeeping around an event, lets the reducer apply it and carries the
// effects out with `run_effects`. Both run on the state's strand, never wait
// and only queue texts, signal processes and start tasks.

#include <string>

#include "velvary/core/effects.hpp"
#include "velvary/core/events.hpp"
#include "velvary/daemon/state.hpp"

namespace velvary::daemon {

// Applies the event with the reducer and carries out its effects. A refusal
// of the reducer goes back on `requester` when there is one: the outbox of
// the connection whose message became the event.
void dispatch(DaemonState& state, core::PartyEvent event, const ConnectionOutbox* requester = nullptr);

// Carries out a list of effects in order, broadcasts the party once when it
// changed, then stops the games the party no longer needs.
void run_effects(DaemonState& state, core::Effects effects, const ConnectionOutbox* requester = nullptr);

// The one-line form of an effect for the "effect" debug log; saved data
// appears only as its length in bytes.
std::string describe_effect(const core::Effect& effect);

}  // namespace velvary::daemon
