// Match settings.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::DeclareSettings&&, Effects& effects) { not_yet_handled(effects, "DeclareSettings"); }
void handle(PartyModel&, event::SetSetting&&, Effects& effects) { not_yet_handled(effects, "SetSetting"); }
void handle(PartyModel&, event::ControlSettings&&, Effects& effects) { not_yet_handled(effects, "ControlSettings"); }

}  // namespace velvary::core
