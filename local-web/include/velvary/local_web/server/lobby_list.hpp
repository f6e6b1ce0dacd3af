#pragma once
// The lobby files as the local web server reads them: where they are, from
// the server's settings.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/common/lobby_list.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/platform/browser.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/local_web/server/state.hpp"

#include <boost/asio/awaitable.hpp>

namespace velvary::local_web {

using common::is_lobby_capable;
using common::lobby_choices;
using common::LobbyConfig;
using common::LobbySaved;
using common::open_in_browser;
using common::read_lobby_file;
using common::read_selected_lobby_id;
using common::save_selected_lobby;
using common::selectable_lobbies;
using common::selected_lobby;

// 501 when VELVARY_LOBBY_CONFIG or VELVARY_LOCAL_GAMES is not set (set but
// empty counts as set).
std::expected<LobbyConfig, unsigned> lobby_config_load(const WebSettings& settings);
std::optional<LobbyConfig> lobby_config(const WebSettings& settings);

// The local web server's page from which the host retries the lobby, goes
// back to the game or ends the evening when the lobby cannot be started again
// (its address names the web server's port).
using platform::host_lobby_recovery_url;

// open_in_browser with the request file VELVARY_BROWSER_REQUEST names.
std::expected<void, std::string> open_in_browser(const WebSettings& settings, std::string_view url);
// The same on the state's blocking pool: the opener waits for the shell it
// starts, never on a runtime thread.
boost::asio::awaitable<std::expected<void, std::string>> open_in_browser_off_thread(AppStateHandle state,
                                                                                  WebSettings settings,
                                                                                  std::string url);

}  // namespace velvary::local_web
