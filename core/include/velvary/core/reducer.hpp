#pragma once
// The one entry of the party state machine.

#include "velvary/core/effects.hpp"
#include "velvary/core/events.hpp"
#include "velvary/core/model.hpp"

namespace velvary::core {

// Applies one event and returns what the host must do, in order. A refused
// event is a Reject in the list, never an error result.
Effects apply_party_event(PartyModel& model, PartyEvent event);

// The step every event ends in, also after a Reject: re-plan, then (when the
// list holds a StateChanged) the players update of the active game, the
// presence and participation clean-up with the party updates, then the
// lobby's focus.
void run_after_step(PartyModel& model, Effects& effects);

}  // namespace velvary::core
