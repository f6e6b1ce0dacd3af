// Seats and controllers.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::ControllerInput&&, Effects& effects) { not_yet_handled(effects, "ControllerInput"); }
void handle(PartyModel&, event::AssignSeat&&, Effects& effects) { not_yet_handled(effects, "AssignSeat"); }
void handle(PartyModel&, event::SwapSeats&&, Effects& effects) { not_yet_handled(effects, "SwapSeats"); }
void handle(PartyModel&, event::BindController&&, Effects& effects) { not_yet_handled(effects, "BindController"); }

}  // namespace velvary::core
