// Playlist edits.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::SetPlaylist&&, Effects& effects) { not_yet_handled(effects, "SetPlaylist"); }
void handle(PartyModel&, event::MovePlaylistEntry&&, Effects& effects) { not_yet_handled(effects, "MovePlaylistEntry"); }
void handle(PartyModel&, event::RemovePlaylistEntry&&, Effects& effects) { not_yet_handled(effects, "RemovePlaylistEntry"); }

}  // namespace velvary::core
