#pragma once
// The room API's actions, game settings and player settings routes, and the
// one place that registers every room route with the router.

#include "velvary/local_web/room_requests.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velvary::local_web {

inline constexpr std::chrono::seconds action_confirmation_deadline{4};
inline constexpr std::chrono::seconds settings_change_deadline{6};
inline constexpr std::string_view player_link_changed = "Player link changed";

// The buttons the game being played offers, or none.
json::Result<std::optional<json::Value>> actions_view(const protocol::PartySnapshot& party);

// The party's room log changed at its end since `last_id` (none: the log
// was empty): a pressed action was logged.
bool action_logged(const protocol::PartySnapshot& party, std::optional<std::uint64_t> last_id);

// Two settings values are equal when they are of one kind with equal values.
bool same_setting_value(const protocol::SettingValue& a, const protocol::SettingValue& b);

// Sends one per-player setting on a link of its own and waits for a party
// that shows the value; the confirming party or the failure text. No
// deadline of its own.
boost::asio::awaitable<std::expected<protocol::PartySnapshot, std::string>> send_player_setting(
    DaemonTarget target, std::string game, protocol::PlayerId player, std::string key, protocol::SettingValue value);

// The settings views of the game being played or prepared; none when there
// is nothing to show.
using GameSettingsView = std::function<std::optional<json::Value>(const protocol::PartySnapshot&,
                                                                  const std::optional<std::string>& game)>;
using PlayerSettingsView = std::function<std::optional<json::Value>(
    const protocol::PartySnapshot&, const std::optional<std::string>& game, const protocol::PlayerId& player)>;

struct RoomRoutes {
    PlaylistRoutes playlist;
    // Unset: the views show nothing (null).
    GameSettingsView game_settings;
    PlayerSettingsView player_settings;
};

boost::asio::awaitable<WebResponse> get_actions(AppStateHandle state, std::string query);
boost::asio::awaitable<WebResponse> press_action(AppStateHandle state, const WebRequest& request);
boost::asio::awaitable<WebResponse> get_settings(AppStateHandle state, std::string query, const RoomRoutes& routes);
boost::asio::awaitable<WebResponse> apply_settings(AppStateHandle state, const WebRequest& request,
                                                   const RoomRoutes& routes);
boost::asio::awaitable<WebResponse> get_player_settings(AppStateHandle state, std::string query,
                                                        const RoomRoutes& routes);
boost::asio::awaitable<WebResponse> change_player_setting(AppStateHandle state, const WebRequest& request,
                                                          const RoomRoutes& routes);

// The playlist, actions, settings, player settings, room log and profile
// session routes.
void add_room_routes(Router& router, const AppStateHandle& state, RoomRoutes routes);

}  // namespace velvary::local_web
