#pragma once
// The daemon exchanges behind the player-link and development-catalogue
// routes, each on a daemon link of its own, and the runner that gives a
// route's handler its answer within the route's time budget.

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velvary::local_web {

// The party as the welcome of a link of its own shows it, the link closed
// before this returns: nothing of the party is kept between requests. 502
// or 504 when the daemon could not be reached in time.
boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> fetch_party(AppStateHandle state);

// Turns the player into a guest (no profile, the guest name, an empty
// avatar, the default skin colour) and waits until the party shows it.
// False when the daemon cannot be reached, does not know the player, a send
// fails or the link ends first. `pick` chooses the guest name (0 to 7).
boost::asio::awaitable<bool> assign_guest_name(DaemonTarget target, protocol::PlayerId player, unsigned pick);

// A player holding a seat through a phone's link.
struct SeatedPlayer {
    protocol::PlayerId id;
    std::uint64_t revision = 0;
    std::uint8_t seat = 0;

    friend bool operator==(const SeatedPlayer&, const SeatedPlayer&) = default;
};

// The player bound to the profile when it occupies a seat of the snapshot,
// with its current link revision (the caller holds the lock).
std::optional<SeatedPlayer> seated_player_for_link(const AppState& state, const protocol::PartySnapshot& party,
                                                   std::string_view profile_id);

// Seats held by a local or a remote player.
std::size_t seated_player_count(const protocol::PartySnapshot& party);

}  // namespace velvary::local_web

namespace velvary::local_web {

// The unlink's daemon side for the route table: assign_guest_name with the
// state's overlay key and a random guest name, within 4 seconds.
std::function<boost::asio::awaitable<bool>(DaemonTarget target, protocol::PlayerId player)> daemon_guest_namer();

}  // namespace velvary::local_web
