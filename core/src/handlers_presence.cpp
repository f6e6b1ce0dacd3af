// Presence, installs and media.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::PresenceTick&&, Effects& effects) { not_yet_handled(effects, "PresenceTick"); }
void handle(PartyModel&, event::InstallProgress&&, Effects& effects) { not_yet_handled(effects, "InstallProgress"); }
void handle(PartyModel&, event::NowPlaying&&, Effects& effects) { not_yet_handled(effects, "NowPlaying"); }
void handle(PartyModel&, event::MediaControl&&, Effects& effects) { not_yet_handled(effects, "MediaControl"); }

}  // namespace velvary::core
