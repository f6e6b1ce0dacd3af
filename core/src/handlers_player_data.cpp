// Per-player settings and saved data.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::SetPlayerSetting&&, Effects& effects) { not_yet_handled(effects, "SetPlayerSetting"); }
void handle(PartyModel&, event::SavePlayerData&&, Effects& effects) { not_yet_handled(effects, "SavePlayerData"); }
void handle(PartyModel&, event::PlayerStoreSynced&&, Effects& effects) { not_yet_handled(effects, "PlayerStoreSynced"); }

}  // namespace velvary::core
