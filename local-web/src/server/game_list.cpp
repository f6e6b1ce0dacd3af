#include "velvary/local_web/server/game_list.hpp"

#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/lobby_list.hpp"
#include "velvary/local_web/server/room_api.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velvary::local_web {

Value game_list_entry(const Value& discovery_entry, std::span<const protocol::GameMeta> shelf,
                      std::span<const protocol::InstallStatus> installs) {
    const Value* id_member = discovery_entry.find("id");
    const std::string id = id_member && id_member->is_string() ? id_member->as_string() : std::string();
    Value title;
    auto on_shelf = std::ranges::find_if(shelf, [&](const protocol::GameMeta& g) { return g.id == id; });
    if (on_shelf != shelf.end()) {
        title = on_shelf->title;
    } else {
        auto installing = std::ranges::find_if(installs, [&](const protocol::InstallStatus& i) { return i.game == id; });
        if (installing != installs.end()) title = installing->title;
    }
    const Value* selectable = discovery_entry.find("selectable");
    const Value* state = discovery_entry.find("state");
    json::Object out;
    put_member(out, "id", id);
    put_member(out, "selectable", selectable ? *selectable : Value());
    put_member(out, "state", state ? *state : Value());
    put_member(out, "title", std::move(title));
    return Value(std::move(out));
}

json::Result<Value> game_list(const protocol::PartySnapshot& party) {
    auto view = discovery_state(party, std::nullopt);
    if (!view) return std::unexpected(std::move(view.error()));
    json::Array entries;
    if (const Value* games = view->find("games"); games && games->is_array()) {
        for (const Value& entry : games->as_array()) entries.push_back(game_list_entry(entry, party.library, party.installs));
    }
    return Value(json::Object{{"games", Value(std::move(entries))}});
}

boost::asio::awaitable<WebResponse> list_games(AppStateHandle state, std::string query) {
    // The seated player only has to exist; `game` of the query is not used.
    auto read = co_await room_read_steps(std::move(state), std::move(query));
    if (!read) co_return std::move(read.error());
    auto list = game_list(read->party);
    if (!list) co_return view_failure_response(list.error());
    co_return json_response(std::move(*list));
}

void add_game_list_routes(Router& router, const AppStateHandle& state) {
    router.get_async("/api/games",
                     [state](const RouteCall& call) { return list_games(state, std::string(call.request.query())); });
}

std::vector<protocol::GameMeta> lobby_capable_games(std::span<const protocol::GameMeta> games) {
    std::vector<protocol::GameMeta> out;
    for (const auto& game : games) {
        if (is_lobby_capable(game)) out.push_back(game);
    }
    return out;
}

std::vector<protocol::LobbyChoice> to_lobby_choices(std::span<const protocol::GameMeta> games,
                                                    const std::optional<std::string>& selected) {
    std::vector<protocol::LobbyChoice> out;
    out.reserve(games.size());
    for (const auto& game : games) out.push_back({game.id, game.title, selected && *selected == game.id});
    return out;
}

std::vector<Value> onboarding_game_choices(std::span<const catalog::CatalogEntry> entries) {
    std::vector<Value> out;
    for (const auto& entry : entries) {
        if (!entry.own_platform_download() || entry.id == "demo-game" || entry.id == "lobby") continue;
        json::Object choice;
        put_member(choice, "id", entry.id);
        put_member(choice, "title", entry.title);
        out.emplace_back(std::move(choice));
    }
    return out;
}

}  // namespace velvary::local_web
