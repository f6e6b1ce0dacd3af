// Players and profiles.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::JoinParty&&, Effects& effects) { not_yet_handled(effects, "JoinParty"); }
void handle(PartyModel&, event::LeaveParty&&, Effects& effects) { not_yet_handled(effects, "LeaveParty"); }
void handle(PartyModel&, event::JoinPhonePlayer&&, Effects& effects) { not_yet_handled(effects, "JoinPhonePlayer"); }
void handle(PartyModel&, event::SetPhones&&, Effects& effects) { not_yet_handled(effects, "SetPhones"); }
void handle(PartyModel&, event::RenamePlayer&&, Effects& effects) { not_yet_handled(effects, "RenamePlayer"); }
void handle(PartyModel&, event::SetPlayerSkinColor&&, Effects& effects) { not_yet_handled(effects, "SetPlayerSkinColor"); }
void handle(PartyModel&, event::SetPlayerColor&&, Effects& effects) { not_yet_handled(effects, "SetPlayerColor"); }
void handle(PartyModel&, event::SetPlayerAvatar&&, Effects& effects) { not_yet_handled(effects, "SetPlayerAvatar"); }
void handle(PartyModel&, event::SetPlayerProfile&&, Effects& effects) { not_yet_handled(effects, "SetPlayerProfile"); }
void handle(PartyModel&, event::SetCouchPosition&&, Effects& effects) { not_yet_handled(effects, "SetCouchPosition"); }

}  // namespace velvary::core
