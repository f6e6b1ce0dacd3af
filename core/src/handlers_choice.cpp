// Game choice, pause and overlay.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::Next&&, Effects& effects) { not_yet_handled(effects, "Next"); }
void handle(PartyModel&, event::PlayNext&&, Effects& effects) { not_yet_handled(effects, "PlayNext"); }
void handle(PartyModel&, event::QueueNext&&, Effects& effects) { not_yet_handled(effects, "QueueNext"); }
void handle(PartyModel&, event::QueueGame&&, Effects& effects) { not_yet_handled(effects, "QueueGame"); }
void handle(PartyModel&, event::Pause&&, Effects& effects) { not_yet_handled(effects, "Pause"); }
void handle(PartyModel&, event::Resume&&, Effects& effects) { not_yet_handled(effects, "Resume"); }
void handle(PartyModel&, event::OverlayOpened&&, Effects& effects) { not_yet_handled(effects, "OverlayOpened"); }
void handle(PartyModel&, event::OverlayClosed&&, Effects& effects) { not_yet_handled(effects, "OverlayClosed"); }

}  // namespace velvary::core
