// Votes.

#include "velvary/core/handlers.hpp"
#include "velvary/core/votes.hpp"

namespace velvary::core {

void handle(PartyModel& model, event::Vote&& e, Effects& effects) {
    std::vector<PlayerId> electorate = vote_electorate(model);
    if (auto decided = cast_vote(model.vote, e.player_id, e.option, electorate)) {
        apply_vote_decision(model, *decided, effects);
    }
    // Reported whether or not the ballot decided the vote, and after any decision has been
    // applied.
    state_changed(effects);
}

}  // namespace velvary::core
