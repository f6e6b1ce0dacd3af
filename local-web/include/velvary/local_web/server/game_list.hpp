#pragma once
// The games a seated phone may be offered (GET /api/games) and the small
// game-list builders of the host lobby and the first run.

#include "velvary/catalog/entry.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/records/party.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velvary::local_web {

using json::Value;

// One entry of the discovery view as the game list shows it: "id",
// "selectable", "state", "title".
Value game_list_entry(const Value& discovery_entry, std::span<const protocol::GameMeta> shelf,
                      std::span<const protocol::InstallStatus> installs);

// {"games": [...]} for the party, in the discovery view's order.
json::Result<Value> game_list(const protocol::PartySnapshot& party);

// GET /api/games for a seated phone: the room read steps' failures, or the list.
boost::asio::awaitable<WebResponse> list_games(AppStateHandle state, std::string query);
void add_game_list_routes(Router& router, const AppStateHandle& state);

// The games that can serve as the party lobby, in order: not "lobby", a
// launch spec with VELVARY_LOBBY_API exactly "1", an absolute command naming
// a regular file, and no cwd or an absolute one naming a directory.
std::vector<protocol::GameMeta> lobby_capable_games(std::span<const protocol::GameMeta> games);

// One choice per entry, the selected one marked current.
std::vector<protocol::LobbyChoice> to_lobby_choices(std::span<const protocol::GameMeta> games,
                                                    const std::optional<std::string>& selected);

// {"id", "title"} of every catalogue game, in catalogue order.
std::vector<Value> onboarding_game_choices(std::span<const catalog::CatalogEntry> entries);

}  // namespace velvary::local_web
