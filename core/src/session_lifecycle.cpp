// Session phases and the warm slot.
// Not written yet: each operation below leaves the model and the effects as
// they are until the session lifecycle is filled in.

#include "velvary/core/session_lifecycle.hpp"

namespace velvary::core {

void maybe_warm(PartyModel&, Effects&) {}
void advance_to_warm(PartyModel&, Effects&) {}
void dispose_warm_session(PartyModel&, Effects&) {}
void end_active_session(PartyModel&, Effects&) {}
void refresh_warm_session(PartyModel&, Effects&) {}
void return_to_active_game(PartyModel&, Effects&) {}

}  // namespace velvary::core
