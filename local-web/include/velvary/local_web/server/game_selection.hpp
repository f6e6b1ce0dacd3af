#pragma once
// Applying a seated player's pick of the next game, from a phone on the
// room's network or through the cloud: re-checked against the daemon's
// current party before anything is sent, every doubt a failure.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"
#include "velvary/protocol/records/web_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velvary::local_web {

inline constexpr std::chrono::seconds apply_selection_deadline{6};

// Applies a playlist edit on a link of its own and tells whether it gave
// the new playlist.
using PlaylistEdit = std::function<boost::asio::awaitable<bool>(protocol::MoveRequest)>;

struct SelectionHooks {
    // Unix seconds; unset: the system clock.
    std::function<std::uint64_t()> now;
    // Unset: an edit always fails.
    PlaylistEdit playlist_edit;
    // Everything after the checks made without the daemon, the edit's own
    // exchange included; unset: apply_selection_deadline.
    std::optional<std::chrono::steady_clock::duration> limit;
};

bool is_active_game(const protocol::PartySnapshot& party, std::string_view game);
// Warming, or else the warm session's game.
bool is_next_game(const protocol::PartySnapshot& party, std::string_view game);

// True once the edit went through, or the game is next (and started when
// asked), all within the limit. A failure after queue_next was sent does
// not undo it.
boost::asio::awaitable<bool> apply_selection_async(AppStateHandle state, Selection selection, SelectionHooks hooks = {});

// The room controls with this server's discovery view, settings views and
// game selection (edits through the playlist exchange).
RoomRoutes room_steering_routes();

}  // namespace velvary::local_web
