#pragma once
// The party as every client sees it.

#include "velvary/core/model.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::core {

// A fresh record sharing nothing with the model; the daemon's own fields stay empty.
protocol::PartySnapshot build_party_snapshot(const PartyModel& model);

protocol::VoteSnapshot vote_snapshot(const VoteState& vote);

}  // namespace velvary::core
