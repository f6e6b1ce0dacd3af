#include "velvary/local_web/server/cloud_links.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

std::uint64_t revision_of(const AppState& state, const protocol::PlayerId& player) {
    auto at = state.link_revisions.find(player);
    return at == state.link_revisions.end() ? 0 : at->second;
}

}  // namespace

std::vector<CloudSeat> cloud_seats(std::span<const protocol::Seat> seats, const AppState& state) {
    std::vector<CloudSeat> out;
    for (const auto& seat : seats) {
        const protocol::PlayerId* player = nullptr;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) player = &local->player_id;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) player = &remote->player_id;
        if (!player) continue;
        out.push_back(CloudSeat{seat.index, player->to_string(), revision_of(state, *player)});
    }
    return out;
}

std::vector<protocol::PlayerId> retire_stale_cloud_links(AppState& state, std::span<const Update> updates) {
    std::vector<std::pair<std::string, protocol::PlayerId>> stale;
    for (const auto& [key, player] : state.bindings) {
        if (!key.starts_with(cloud_link_prefix)) continue;
        std::string_view account = std::string_view(key).substr(cloud_link_prefix.size());
        if (std::ranges::any_of(updates, [&](const Update& u) { return u.account == account; })) continue;
        stale.emplace_back(key, player);
    }
    std::vector<protocol::PlayerId> retired;
    for (const auto& [key, player] : stale) {
        state.bindings.erase(key);
        const std::uint64_t revision = revision_of(state, player);
        const std::string text = player.to_string();
        const bool still_seated = std::ranges::any_of(
            updates, [&](const Update& u) { return u.seat.player == text && u.seat.revision == revision; });
        if (!still_seated) state.link_revisions[player] = revision + 1;
        retired.push_back(player);
    }
    return retired;
}

std::vector<protocol::PlayerId> orphaned_cloud_players(std::vector<protocol::PlayerId> players, const AppState& state,
                                                       std::span<const protocol::PlayerId> party_players) {
    std::ranges::sort(players);
    auto repeats = std::ranges::unique(players);
    players.erase(repeats.begin(), repeats.end());
    std::erase_if(players, [&](const protocol::PlayerId& player) {
        const bool linked = std::ranges::any_of(state.bindings, [&](const auto& b) { return b.second == player; });
        const bool phone = state.phone_players.contains(player);
        const bool in_party = std::ranges::find(party_players, player) != party_players.end();
        return linked || phone || !in_party;
    });
    return players;
}

std::string websocket_url(std::string_view base, std::string_view path) {
    std::string out;
    if (base.starts_with("https://")) {
        out = "wss://" + std::string(base.substr(8));
    } else if (base.starts_with("http://")) {
        out = "ws://" + std::string(base.substr(7));
    } else {
        out = std::string(base);
    }
    out += path;
    return out;
}

}  // namespace velvary::local_web
