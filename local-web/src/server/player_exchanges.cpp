#include "velvary/local_web/server/player_exchanges.hpp"

#include "velvary/local_web/profile.hpp"
#include "velvary/local_web/server/player_links.hpp"

#include <algorithm>
#include <random>

namespace velvary::local_web {

std::optional<std::expected<protocol::PartySnapshot, unsigned>> fetch_party(const AppStateHandle& state,
                                                                            std::chrono::steady_clock::duration budget) {
    return run_within(
        [](AppStateHandle s) -> boost::asio::awaitable<std::expected<protocol::PartySnapshot, unsigned>> {
            auto opened = co_await connect_daemon(std::move(s));
            if (!opened) co_return std::unexpected(opened.error());
            co_await opened->link->close();
            co_return std::move(opened->party);
        }(state),
        budget);
}

namespace {

using protocol::ClientMessage;

const protocol::Player* find_player(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    auto at = std::find_if(party.players.begin(), party.players.end(), [&](const auto& p) { return p.id == id; });
    return at == party.players.end() ? nullptr : &*at;
}

std::optional<protocol::PlayerId> occupant_player(const protocol::Seat& seat) {
    if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id;
    if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id;
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<bool> assign_guest_name(std::string daemon_addr, std::string key, protocol::PlayerId player,
                                               unsigned pick) {
    auto opened = co_await open_daemon_socket(std::move(daemon_addr), std::move(key));
    if (!opened) co_return false;
    DaemonLink& link = *opened->link;
    const protocol::Player* known = find_player(opened->party, player);
    if (!known) {
        co_await link.close();
        co_return false;
    }
    const std::string name(guest_name_for(known->name, pick));
    const std::string skin(default_skin_color);
    const ClientMessage steps[] = {
        protocol::client::SetPlayerProfile{player, std::nullopt},
        protocol::client::RenamePlayer{player, name},
        protocol::client::SetPlayerAvatar{player, ""},
        protocol::client::SetPlayerSkinColor{player, skin},
    };
    for (const auto& step : steps) {
        std::string text = protocol::client_message_to_json(step);
        if (!co_await link.send(std::move(text))) {
            link.abort();
            co_return false;
        }
    }
    // No deadline of its own: the route's budget ends the wait.
    const DaemonReply reply = co_await read_daemon_reply(
        link,
        [&](const protocol::PartySnapshot& party) {
            const protocol::Player* now = find_player(party, player);
            return now && now->name == name && now->avatar.value_or("").empty() && now->skin_color == skin;
        },
        std::chrono::hours(1));
    co_await link.close();
    co_return reply == DaemonReply::confirmed;
}

std::optional<SeatedPlayer> seated_player_for_link(const AppState& state, const protocol::PartySnapshot& party,
                                                   std::string_view profile_id) {
    auto bound = state.bindings.find(std::string(profile_id));
    if (bound == state.bindings.end()) return std::nullopt;
    for (const auto& seat : party.seats) {
        if (occupant_player(seat) != bound->second) continue;
        std::uint64_t revision = 0;
        if (auto at = state.link_revisions.find(bound->second); at != state.link_revisions.end()) revision = at->second;
        return SeatedPlayer{bound->second, revision, seat.index};
    }
    return std::nullopt;
}

std::size_t seated_player_count(const protocol::PartySnapshot& party) {
    return static_cast<std::size_t>(
        std::count_if(party.seats.begin(), party.seats.end(), [](const auto& seat) { return occupant_player(seat).has_value(); }));
}

}  // namespace velvary::local_web

namespace velvary::local_web {

std::function<bool(const std::string&, const protocol::PlayerId&)> daemon_guest_namer(AppStateHandle state) {
    return [state = std::move(state)](const std::string& daemon_addr, const protocol::PlayerId& player) {
        const std::string key = state->with([](AppState& s) { return s.overlay_key; });
        std::random_device source;
        const unsigned pick = source() % guest_names.size();
        return run_within(assign_guest_name(daemon_addr, key, player, pick), std::chrono::seconds(4)).value_or(false);
    };
}

}  // namespace velvary::local_web
