// Votes.
// Each case below still refuses its event until its family is written.

#include "velvary/core/handlers.hpp"

namespace velvary::core {

void handle(PartyModel&, event::Vote&&, Effects& effects) { not_yet_handled(effects, "Vote"); }

}  // namespace velvary::core
