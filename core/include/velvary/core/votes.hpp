#pragma once
// The party vote after a finished round: unanimity of the players at the
// screen decides, and the decision is carried out at once.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <optional>
#include <vector>

namespace velvary::core {

// Walking the seats in order: each seated player, except one without a
// controller who holds a linked phone, and except a sleeping one.
std::vector<PlayerId> vote_electorate(const PartyModel& model);

void open_vote(VoteState& vote);
// Ends the vote; an earlier decision stays readable.
void close_vote(VoteState& vote);

// Records the option when the voter counts; returns the decision when the
// electorate now agrees on it.
std::optional<VoteOption> cast_vote(VoteState& vote, const PlayerId& player, VoteOption option,
                                    const std::vector<PlayerId>& electorate);
// Counts again after the electorate shrank.
std::optional<VoteOption> retally_vote(VoteState& vote, const std::vector<PlayerId>& electorate);

// Carries out a decided option: replay, skip, next_game or quit.
void apply_vote_decision(PartyModel& model, VoteOption decided, Effects& effects);

}  // namespace velvary::core
