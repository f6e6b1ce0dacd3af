// Game connections and session reports.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::GameConnected&&, Effects& effects) { not_yet_handled(effects, "GameConnected"); }
void handle(PartyModel&, event::GameDisconnected&&, Effects& effects) { not_yet_handled(effects, "GameDisconnected"); }
void handle(PartyModel&, event::Participation&&, Effects& effects) { not_yet_handled(effects, "Participation"); }
void handle(PartyModel&, event::SessionReady&&, Effects& effects) { not_yet_handled(effects, "SessionReady"); }
void handle(PartyModel&, event::SessionFinished&&, Effects& effects) { not_yet_handled(effects, "SessionFinished"); }
void handle(PartyModel&, event::SessionProgress&&, Effects& effects) { not_yet_handled(effects, "SessionProgress"); }
void handle(PartyModel&, event::Performance&&, Effects& effects) { not_yet_handled(effects, "Performance"); }
void handle(PartyModel&, event::RequestStart&&, Effects& effects) { not_yet_handled(effects, "RequestStart"); }

}  // namespace velvary::core
