#include "velvary/local_web/server/profile_join.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_routes.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

const protocol::Player* find_player(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    auto at = std::find_if(party.players.begin(), party.players.end(), [&](const auto& p) { return p.id == id; });
    return at == party.players.end() ? nullptr : &*at;
}

std::optional<std::uint8_t> seat_of(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& seat : party.seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant); local && local->player_id == id)
            return seat.index;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant); remote && remote->player_id == id)
            return seat.index;
    }
    return std::nullopt;
}

}  // namespace

void add_profile_join_route(Router& router, const AppStateHandle& state) {
    router.post("/api/profiles/:id/join", [state](const RouteCall& call) {
        auto request = read_body<JoinSessionRequest>(call.request.header("content-type"), call.request.body);
        if (!request) return refusal_answer(request.error());
        SeatClaim claim{std::string(call.params.get("id")), request->link_revision, request->claim, request->seat};
        return claim_response(daemon_client_with_timeout(state, std::move(claim)));
    });
    router.get("/api/profiles/:id/session",
               [state](const RouteCall& call) { return profile_session_status(state, call.params.get("id")); });
}

}  // namespace velvary::local_web

namespace velvary::local_web {

json::Value profile_session_json(const AppState& state, const protocol::PartySnapshot& party,
                                 std::string_view profile_id) {
    const std::string id(profile_id);
    const protocol::Player* player = nullptr;
    std::uint64_t revision = 0;
    if (auto bound = state.bindings.find(id); bound != state.bindings.end()) {
        player = find_player(party, bound->second);
        if (auto rev = state.link_revisions.find(bound->second); rev != state.link_revisions.end()) revision = rev->second;
    }
    const auto seat = player ? seat_of(party, player->id) : std::nullopt;
    json::Value current;
    if (party.active_session) {
        const std::string& game = party.active_session->game;
        std::string title = game;
        for (const auto& meta : party.library) {
            if (meta.id == game) title = meta.title;
        }
        current = json::Value(json::Object{{"game", json::Value(game)},
                                           {"title", json::Value(title)},
                                           {"phase", to_json_value(party.active_session->phase)}});
    }
    json::Value next;
    if (party.warming) {
        next = json::Value(party.warming->game);
    } else if (party.warm_session) {
        next = json::Value(party.warm_session->game);
    }
    json::Object answer;
    answer.emplace_back("linked", json::Value(player != nullptr));
    answer.emplace_back("player_id", player ? json::Value(player->id.to_string()) : json::Value());
    answer.emplace_back("link_revision", json::Value(revision));
    answer.emplace_back("waiting", json::Value(false));
    answer.emplace_back("remembered", json::Value(state.memory.data.profiles.contains(id)));
    answer.emplace_back("main_player", json::Value(state.memory.data.main_profile == id));
    answer.emplace_back("player_name", player ? json::Value(player->name) : json::Value());
    answer.emplace_back("seat", seat ? json::Value(static_cast<std::uint64_t>(*seat)) : json::Value());
    answer.emplace_back("players", json::Value(static_cast<std::uint64_t>(party.players.size())));
    answer.emplace_back("current", std::move(current));
    answer.emplace_back("next", std::move(next));
    return json::Value(std::move(answer));
}

WebResponse profile_session_status(const AppStateHandle& state, std::string_view profile_id) {
    auto party = fetch_party(state, std::chrono::seconds(4));
    if (!party) return empty_response(504);
    if (!*party) return empty_response(party->error());
    json::Value answer = state->with([&](AppState& s) { return profile_session_json(s, **party, profile_id); });
    return json_answer(json::to_string(answer));
}

}  // namespace velvary::local_web
