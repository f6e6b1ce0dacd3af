#pragma once
// Which phones are linked to which party players: the list with each
// player's link revision and the room view of the join screen, and the
// unlink that takes every phone link of one player away.

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velvary::local_web {

// Unix time in whole seconds; a clock before 1970 counts as 0.
std::uint64_t unix_seconds_now();

// The local room view: pending joins whose profile is known and that have
// not expired at `now`, in join order (those without one last, ties by
// profile id), and the room code.
json::Value local_room_json(const AppState& state, std::uint64_t now);

// The answer of GET /api/player-links. With a cloud session the room view
// is the cloud's as the bridge keeps it, never the local room's: {} before
// its first poll reply and after a 401, so no code shows. The join address
// is built on the cloud's origin. `pairings` are the cloud bridge's pairing
// addresses (none without a bridge); they carry pairing tickets, so they go
// to callers on this machine only.
json::Value player_links_json(const AppState& state, const PeerAddress& caller, std::uint64_t now,
                              const std::map<std::string, std::string>& pairings = {});

// Removes every binding of the player and raises its link revision (a
// player without one gets 1); gives the new revision.
std::uint64_t unlink_player_links(AppState& state, const protocol::PlayerId& player);

inline constexpr std::array<std::string_view, 8> guest_names = {"Rocket", "Panda", "Pickle", "Tiger",
                                                                 "Comet",  "Disco", "Pixel",  "Mango"};
// The word at `pick` (0 to 7), or the next one when that is the player's name already.
std::string_view guest_name_for(std::string_view current_name, unsigned pick);
// A random pick among the guest names, for guest_name_for.
unsigned random_guest_pick();

// The daemon's side of an unlink: turns the player into a guest and waits
// until the party shows it; false when it could not, or not in time.
using AssignGuestName = std::function<boost::asio::awaitable<bool>(DaemonTarget target, protocol::PlayerId player)>;

struct PlayerLinkRoutes {
    AssignGuestName assign_guest_name;
    std::function<std::uint64_t()> now = unix_seconds_now;
    // The age of the cloud's cached pairing links is judged on this clock.
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
};

// GET /api/player-links and POST /api/player-links/:id/unlink.
void add_player_link_routes(Router& router, const AppStateHandle& state, PlayerLinkRoutes routes);

}  // namespace velvary::local_web
