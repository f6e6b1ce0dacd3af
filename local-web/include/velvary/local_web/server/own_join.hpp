#pragma once
// Which new player a web join made. The daemon says nothing to the link that
// asked, so the join knows its player by what it asked for: a player that
// another client (a couch pad, a game) added under the same name at the same
// moment must never be taken for it, or it would get the profile's owner key
// and with it the profile's saved data.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::local_web {

// What a join gave the daemon that its new player shows as given.
struct JoinAsked {
    std::string name;
    // None: the daemon draws a face, which tells nothing.
    std::optional<std::string> avatar;
};

// The one player of `party` not among `known` that shows the join's name and
// avatar byte for byte. None when there is no such player, or more than one:
// then which is the join's own cannot be told.
std::optional<protocol::PlayerId> own_joined_player(const protocol::PartySnapshot& party,
                                                    const std::vector<protocol::PlayerId>& known, const JoinAsked& asked);

// The first party_state within `wait` in which own_joined_player finds the
// join's player. Joins of one name through this server take turns
// (take_join_turn), so an earlier one's player is among `known`.
boost::asio::awaitable<std::expected<protocol::PlayerId, LinkFailure>> await_own_joined_player(
    DaemonLink& link, std::vector<protocol::PlayerId> known, JoinAsked asked,
    std::chrono::steady_clock::duration wait = daemon_reply_wait);

}  // namespace velvary::local_web
