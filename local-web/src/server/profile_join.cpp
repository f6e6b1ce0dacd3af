#include "velvary/local_web/server/profile_join.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_routes.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

using protocol::ClientMessage;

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

WebResponse refusal(std::string_view status, std::string_view message) {
    json::Object answer{{"message", json::Value(message)}, {"status", json::Value(status)}};
    return json_answer(json::to_string(json::Value(std::move(answer))));
}

// The player as the profile says it should be.
bool in_line(const protocol::Player& player, const Profile& profile) {
    return player.name == profile.username && player.avatar == std::optional<std::string>(profile.avatar) &&
           player.skin_color == std::optional<std::string>(profile.skin_color) &&
           (!profile.preferred_color || player.color == profile.preferred_color);
}

}  // namespace

boost::asio::awaitable<WebResponse> daemon_client(AppStateHandle state, std::string profile_id,
                                                  JoinSessionRequest request) {
    struct Facts {
        Profile profile;
        std::string daemon_addr;
        std::string key;
        std::uint64_t claim_revision = 0;
        std::optional<protocol::PlayerId> bound;
    };
    auto facts = state->with([&](AppState& s) -> std::optional<Facts> {
        auto at = s.profiles.find(profile_id);
        if (at == s.profiles.end()) return std::nullopt;
        Facts f{at->second, s.daemon_addr, s.overlay_key, 0, std::nullopt};
        if (request.claim) {
            if (auto rev = s.link_revisions.find(*request.claim); rev != s.link_revisions.end()) f.claim_revision = rev->second;
        }
        if (auto b = s.bindings.find(profile_id); b != s.bindings.end()) f.bound = b->second;
        return f;
    });
    if (!facts) co_return empty_response(404);

    auto opened = co_await open_daemon_socket(facts->daemon_addr, facts->key);
    if (!opened) co_return empty_response(502);
    DaemonLink& link = *opened->link;
    const protocol::PartySnapshot& welcome = opened->party;
    const Profile& profile = facts->profile;

    if (request.claim && !request.seat) {
        if (!find_player(welcome, *request.claim)) {
            co_await link.close();
            co_return empty_response(404);
        }
        if (request.link_revision != facts->claim_revision) {
            co_await link.close();
            co_return refusal("unlinked", unlinked_message);
        }
    }
    if (request.seat && facts->bound && (!request.claim || *request.claim != *facts->bound) &&
        seat_of(welcome, *facts->bound)) {
        co_await link.close();
        co_return refusal("already_signed_in", already_signed_in_message);
    }

    std::vector<ClientMessage> steps;
    const bool existing = request.claim && find_player(welcome, *request.claim);
    if (!existing) {
        protocol::client::JoinParty join;
        join.name = profile.username;
        join.seat = request.seat;
        join.color = profile.preferred_color;
        join.avatar = profile.avatar;
        steps.emplace_back(std::move(join));
    }
    std::optional<protocol::PlayerId> player = existing ? request.claim : std::nullopt;
    auto in_line_steps = [&](const protocol::PlayerId& id) {
        std::vector<ClientMessage> out;
        out.emplace_back(protocol::client::RenamePlayer{id, profile.username});
        out.emplace_back(protocol::client::SetPlayerAvatar{id, profile.avatar});
        if (profile.preferred_color) out.emplace_back(protocol::client::SetPlayerColor{id, *profile.preferred_color});
        if (auto key = profile_owner_key(profile.id)) out.emplace_back(protocol::client::SetPlayerProfile{id, *key});
        out.emplace_back(protocol::client::SetPlayerSkinColor{id, profile.skin_color});
        return out;
    };
    if (existing) steps = in_line_steps(*player);

    for (const auto& step : steps) {
        std::string text = protocol::client_message_to_json(step);
        if (!co_await link.send(std::move(text))) {
            link.abort();
            co_return empty_response(502);
        }
    }
    protocol::PartySnapshot latest;
    auto shows = [&](const protocol::PartySnapshot& party) {
        if (!player) {
            // The new player: one the welcome did not have, under the profile's name.
            for (const auto& p : party.players) {
                if (!find_player(welcome, p.id) && p.name == profile.username) player = p.id;
            }
            if (!player) return false;
        }
        const protocol::Player* now = find_player(party, *player);
        if (!now) return false;
        latest = party;
        return existing ? in_line(*now, profile) : true;
    };
    DaemonReply reply = co_await read_daemon_reply(link, shows);
    if (reply == DaemonReply::confirmed && !existing) {
        // The new player gets the profile's owner key and skin colour too.
        const protocol::PlayerId id = *player;
        std::vector<ClientMessage> rest;
        if (auto key = profile_owner_key(profile.id)) rest.emplace_back(protocol::client::SetPlayerProfile{id, *key});
        rest.emplace_back(protocol::client::SetPlayerSkinColor{id, profile.skin_color});
        for (const auto& step : rest) {
            std::string text = protocol::client_message_to_json(step);
            if (!co_await link.send(std::move(text))) {
                link.abort();
                co_return empty_response(502);
            }
        }
        reply = co_await read_daemon_reply(link, [&](const protocol::PartySnapshot& party) {
            const protocol::Player* now = find_player(party, id);
            if (!now || now->skin_color != std::optional<std::string>(profile.skin_color)) return false;
            latest = party;
            return true;
        });
    }
    co_await link.close();
    if (reply == DaemonReply::timed_out) co_return empty_response(504);
    if (reply == DaemonReply::closed) co_return empty_response(502);

    const protocol::PlayerId id = *player;
    const bool saved = state->with([&](AppState& s) {
        s.bindings.insert_or_assign(profile_id, id);
        // Without a cloud bridge the first profile to join is the main player.
        if (!s.memory.data.main_initialized) return set_main_profile(s.memory, profile, true).has_value();
        return true;
    });
    if (!saved) co_return empty_response(500);
    const protocol::Player* shown = find_player(latest, id);
    const auto seat = seat_of(latest, id);
    json::Object answer;
    answer.emplace_back("claimed", json::Value(existing));
    answer.emplace_back("player", json::Value(shown ? shown->name : profile.username));
    answer.emplace_back("player_id", json::Value(id.to_string()));
    answer.emplace_back("seat", seat ? json::Value(static_cast<std::uint64_t>(*seat)) : json::Value());
    answer.emplace_back("status", json::Value(existing ? "claimed" : "joined"));
    co_return json_answer(json::to_string(json::Value(std::move(answer))));
}

WebResponse daemon_client_with_timeout(const AppStateHandle& state, std::string profile_id, JoinSessionRequest request) {
    auto answer = run_within(daemon_client(state, std::move(profile_id), std::move(request)), std::chrono::seconds(6));
    if (!answer) return empty_response(504);
    return std::move(*answer);
}

void add_profile_join_route(Router& router, const AppStateHandle& state) {
    router.post("/api/profiles/:id/join", [state](const RouteCall& call) {
        auto request = read_body<JoinSessionRequest>(call.request.header("content-type"), call.request.body);
        if (!request) return refusal_answer(request.error());
        return daemon_client_with_timeout(state, std::string(call.params.get("id")), std::move(*request));
    });
}

}  // namespace velvary::local_web
