#pragma once
// The evening's queue as phones see and steer it: read it, move or remove
// one entry against the queue the phone last saw, add a game to the
// players' picks, and pick the game that comes next.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/room_requests.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velvary::local_web {

inline constexpr std::chrono::seconds playlist_exchange_deadline{6};
inline constexpr std::chrono::seconds queue_confirmation_deadline{4};
inline constexpr std::chrono::seconds selection_deadline{6};
inline constexpr std::uint64_t selection_validity_seconds = 30;

// The queue, the game being played and the game coming next.
struct PlaylistView {
    protocol::PlaylistSnapshot playlist;
    std::optional<std::string> playing;
    std::optional<std::string> next;

    friend bool operator==(const PlaylistView&, const PlaylistView&) = default;
};

PlaylistView playlist_view(protocol::PartySnapshot party);

// {"playlist":{"entries":[...],"current":N,"queued":N},"playing":...,"next":...},
// members in that order.
std::string write_playlist_view(const PlaylistView& view);
// 200 with the view, or the bare status.
WebResponse playlist_reply(const std::expected<PlaylistView, unsigned>& result);

// The entries of a move or removal as they will stand afterwards; a status
// (409 stale `expected`, 400 indices that do not fit) when it must not be sent.
std::expected<std::vector<protocol::PlaylistEntry>, unsigned> planned_order(const protocol::PlaylistSnapshot& current,
                                                                           const protocol::MoveRequest& edit);

// Reads the queue, and with an edit sends it and waits until a broadcast
// shows the new order. No deadline of its own: playlist_exchange adds it.
boost::asio::awaitable<std::expected<PlaylistView, unsigned>> playlist_exchange_on_link(
    DaemonTarget target, std::optional<protocol::MoveRequest> edit);
// The same within 6 seconds (504 after that).
boost::asio::awaitable<std::expected<PlaylistView, unsigned>> playlist_exchange(
    AppStateHandle state, std::optional<protocol::MoveRequest> edit);
// A selection's playlist edit through playlist_exchange.
std::function<boost::asio::awaitable<bool>(protocol::MoveRequest)> playlist_edit_hook(AppStateHandle state);

// The game's entry in the discovery view says it can be picked now.
using GameSelectable = std::function<bool(const protocol::PartySnapshot&, std::string_view game)>;
// Makes the selection the next game (and starts it when asked); false when
// it was refused or not confirmed.
using ApplySelection = std::function<boost::asio::awaitable<bool>(AppStateHandle, Selection)>;

struct PlaylistRoutes {
    // Unset: no game is selectable, so every queue request answers 409.
    GameSelectable selectable;
    // Unset: every next-game request answers 409.
    ApplySelection apply_selection;
    std::function<std::uint64_t()> now;  // Unix seconds; unset: the system clock
};

boost::asio::awaitable<WebResponse> get_playlist(AppStateHandle state);
boost::asio::awaitable<WebResponse> edit_playlist(AppStateHandle state, const WebRequest& request);
boost::asio::awaitable<WebResponse> queue_playlist_game(AppStateHandle state, const WebRequest& request,
                                                        const PlaylistRoutes& routes);
boost::asio::awaitable<WebResponse> select_next_game(AppStateHandle state, const WebRequest& request,
                                                     const PlaylistRoutes& routes);

}  // namespace velvary::local_web
