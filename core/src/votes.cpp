// The party vote.

#include "velvary/core/votes.hpp"

#include "velvary/core/choice.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

// Decided when every member holds exactly this option.
bool unanimous(const VoteState& vote, const std::vector<PlayerId>& electorate, VoteOption option) {
    // True for an empty electorate, so both callers rule that out first. Positions held by people
    // outside the electorate are not looked at.
    return std::all_of(electorate.begin(), electorate.end(), [&](const PlayerId& member) {
        auto it = vote.positions.find(member);
        return it != vote.positions.end() && it->second == option;
    });
}

std::optional<VoteOption> decide(VoteState& vote, VoteOption option) {
    vote.decided = option;
    vote.open = false;
    return option;
}

}  // namespace

// Lists, in seat order, the players whose agreement is needed. Those with just a phone and those
// asleep are left out so they cannot hold up a decision. A player without a presence entry counts
// as awake.
std::vector<PlayerId> vote_electorate(const PartyModel& model) {
    std::vector<PlayerId> electorate;
    for (const Seat& seat : model.seats) {
        std::optional<PlayerId> player = seat_player(seat.occupant);
        if (!player) continue;
        bool phone_only = !seat.controller &&
                          std::find(model.phones.begin(), model.phones.end(), *player) != model.phones.end();
        if (phone_only) continue;
        auto presence = model.presence.find(*player);
        if (presence != model.presence.end() && presence->second.state == PresenceState::sleeping) continue;
        electorate.push_back(*player);
    }
    return electorate;
}

void open_vote(VoteState& vote) {
    vote.open = true;
    vote.positions.clear();
    vote.decided.reset();
}

// The decision is kept, so it can still be read after closing; open_vote is what clears it.
void close_vote(VoteState& vote) {
    vote.open = false;
    vote.positions.clear();
}

std::optional<VoteOption> cast_vote(VoteState& vote, const PlayerId& player, VoteOption option,
                                    const std::vector<PlayerId>& electorate) {
    if (!vote.open || vote.decided || electorate.empty()) return std::nullopt;
    if (std::find(electorate.begin(), electorate.end(), player) == electorate.end()) return std::nullopt;
    // Overwrites an earlier choice, so members may change their minds until the vote is decided.
    // If Ann holds replay and Bob skip, nothing happens; once Bob switches to replay, the vote is
    // decided.
    vote.positions[player] = option;
    if (!unanimous(vote, electorate, option)) return std::nullopt;
    return decide(vote, option);
}

// Settles a vote without a new cast, for when the electorate has shrunk. If two of three members
// hold skip and the third falls asleep, the remaining two are unanimous.
std::optional<VoteOption> retally_vote(VoteState& vote, const std::vector<PlayerId>& electorate) {
    if (!vote.open || vote.decided || electorate.empty() || vote.positions.empty()) return std::nullopt;
    // Unanimity needs the first member's option, so that is the one candidate worth testing.
    auto first = vote.positions.find(electorate.front());
    if (first == vote.positions.end()) return std::nullopt;
    VoteOption option = first->second;
    if (!unanimous(vote, electorate, option)) return std::nullopt;
    return decide(vote, option);
}

void apply_vote_decision(PartyModel& model, VoteOption decided, Effects& effects) {
    switch (decided) {
        case VoteOption::replay:
            if (model.active_session) {
                GameId game = model.active_session->game;
                play_or_queue_next(model, game, true, effects);
            }
            // Set before the call, because advance_to_warm does nothing without it. If the next
            // session is not ready yet, the flag keeps the decision alive.
            model.advance_pending = true;
            advance_to_warm(model, effects);
            return;
        case VoteOption::skip:
        case VoteOption::next_game:
            model.advance_pending = true;
            advance_to_warm(model, effects);
            return;
        case VoteOption::quit:
            // Both slots are emptied without warming anything new, and the pending advance is
            // cancelled so that no further game starts.
            dispose_warm_session(model, effects);
            end_active_session(model, effects);
            model.advance_pending = false;
            effects.push_back(effect::PartyOver{});
            return;
    }
}

}  // namespace velvary::core
