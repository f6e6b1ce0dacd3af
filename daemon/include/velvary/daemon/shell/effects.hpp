#pragma once
// Carrying out the reducer's effects: texts queued to games and screens,
// processes signalled, tasks started. Runs on the state's strand, never waits.

#include <string>

#include "velvary/core/effects.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// Carries out a list of effects in order, broadcasts the party once when it
// changed, then stops the games the party no longer needs.
void run_effects(DaemonState& state, core::Effects effects, const ConnectionOutbox* requester = nullptr);

// The one-line form of an effect for the "effect" debug log; saved data
// appears only as its length in bytes.
std::string describe_effect(const core::Effect& effect);

}  // namespace velvary::daemon
