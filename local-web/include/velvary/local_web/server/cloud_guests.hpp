#pragma once
// The first stage of a poll reply: the cloud's links of phone accounts to
// seats become local "cloud_<account>" profiles bound to the seated players;
// links the cloud no longer reports are undone, and players left without
// any link get a guest name.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

struct AppliedLink {
    CloudSeat seat;
    std::uint64_t profile_revision = 0;
};
// By cloud account: the links whose seat claim succeeded.
using AppliedLinks = std::map<std::string, AppliedLink>;

// The daemon exchanges of the stage, so tests can watch them.
struct CloudLinkCalls {
    std::function<boost::asio::awaitable<ClaimResult>(AppStateHandle, SeatClaim)> claim_seat;
    // True once the player is a guest; bounded by the caller.
    std::function<boost::asio::awaitable<bool>(AppStateHandle, std::string daemon_addr, protocol::PlayerId)>
        assign_guest_name;
};
// Seat claims log through `log`, as every seat claim does.
CloudLinkCalls daemon_cloud_link_calls(WebLogger log);

// Runs the stage: stale links dropped, each update's link steps, then the
// guest names of the players left unbound.
boost::asio::awaitable<void> apply_cloud_links(AppStateHandle state, AppliedLinks& applied,
                                               const std::vector<Update>& updates,
                                               const std::vector<CloudSeat>& seats,
                                               const protocol::PartySnapshot& party,
                                               CloudLinkCalls calls);

}  // namespace velvary::local_web
