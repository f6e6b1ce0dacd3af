#include "velvary/local_web/server/game_selection.hpp"

#include "velvary/local_web/cloud_views.hpp"
#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/web_messages.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/records/web_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>

namespace velvary::local_web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t system_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool seat_holds(const protocol::PartySnapshot& party, const CloudSeat& seat) {
    return std::ranges::any_of(party.seats, [&](const protocol::Seat& s) {
        if (s.index != seat.index) return false;
        const protocol::PlayerId* player = nullptr;
        if (auto* local = std::get_if<protocol::SeatLocal>(&s.occupant)) player = &local->player_id;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&s.occupant)) player = &remote->player_id;
        // The lower-case text form, byte for byte.
        return player && player->to_string() == seat.player;
    });
}

// Sends the message and reads until a party passes the test; an error of
// the daemon, the end of the link or a read error (the caller's deadline
// included) refuses.
asio::awaitable<bool> send_until(DaemonLink& link, const protocol::ClientMessage& message,
                                 const std::function<bool(const protocol::PartySnapshot&)>& test) {
    auto done = co_await send_and_await(
        link, message,
        [&](const protocol::ServerMessage& reply) {
            auto* state = std::get_if<protocol::server::PartyState>(&reply);
            return state && test(state->party);
        },
        AwaitRules{});
    co_return done.has_value();
}

}  // namespace

bool is_active_game(const protocol::PartySnapshot& party, std::string_view game) {
    return party.active_session && party.active_session->game == game;
}

bool is_next_game(const protocol::PartySnapshot& party, std::string_view game) {
    return (party.warming && party.warming->game == game) || (party.warm_session && party.warm_session->game == game);
}

namespace {

asio::awaitable<bool> selection_on_link(DaemonTarget daemon, Selection selection, PlaylistEdit playlist_edit) {
    auto opened = co_await open_daemon_link(std::move(daemon));
    if (!opened) co_return false;
    auto link = opened->link;
    const protocol::PartySnapshot& party = opened->party;

    if (!seat_holds(party, selection.seat)) {
        link->abort();
        co_return false;
    }

    if (selection.edit) {
        auto edit = protocol::read_move_request(*selection.edit);
        if (!edit || !playlist_edit) {
            link->abort();
            co_return false;
        }
        co_await link->close();
        co_return co_await playlist_edit(std::move(*edit));
    }

    const auto view = discovery_state(party, std::nullopt);
    const json::Value* games = view ? view->find("games") : nullptr;
    if (!games || !games->is_array() || !is_game_selectable(games->as_array(), selection.game)) {
        link->abort();
        co_return false;
    }

    if (selection.start && is_active_game(party, selection.game)) {
        link->abort();
        co_return true;
    }

    if (protocol::has_failed_install(party.installs, selection.game) || !is_next_game(party, selection.game)) {
        const protocol::ClientMessage queue{protocol::client::QueueNext{selection.game}};
        const std::string game = selection.game;
        if (!co_await send_until(*link, queue, [&](const protocol::PartySnapshot& p) { return is_next_game(p, game); })) {
            link->abort();
            co_return false;
        }
    }

    if (selection.start) {
        const protocol::ClientMessage next{protocol::client::Next{}};
        if (!co_await send_until(*link, next, [](const protocol::PartySnapshot&) { return true; })) {
            link->abort();
            co_return false;
        }
    }

    co_await link->close();
    co_return true;
}

}  // namespace

asio::awaitable<bool> apply_selection_async(AppStateHandle state, Selection selection, SelectionHooks hooks) {
    const std::uint64_t now = hooks.now ? hooks.now() : system_unix_seconds();
    if (selection.expires <= now) co_return false;

    auto player = json::Uuid::parse(selection.seat.player);
    if (!player) co_return false;
    struct Target {
        bool current = false;
        DaemonTarget daemon;
    };
    Target target = state->with([&](AppState& s) {
        auto at = s.link_revisions.find(*player);
        const std::uint64_t revision = at == s.link_revisions.end() ? 0 : at->second;
        return Target{revision == selection.seat.revision, DaemonTarget{s.daemon_addr, s.overlay_key}};
    });
    if (!target.current) co_return false;

    // One limit for the daemon's part, a carried edit's exchange included:
    // when it passes, the work is dropped with its links.
    auto work = selection_on_link(std::move(target.daemon), std::move(selection), std::move(hooks.playlist_edit));
    auto done = co_await within(std::move(work), hooks.limit.value_or(apply_selection_deadline));
    co_return done.value_or(false);
}

RoomRoutes room_steering_routes() {
    RoomRoutes routes;
    routes.playlist.selectable = [](const protocol::PartySnapshot& party, std::string_view game) {
        const auto view = discovery_state(party, std::nullopt);
        const json::Value* games = view ? view->find("games") : nullptr;
        return games && games->is_array() && is_game_selectable(games->as_array(), game);
    };
    routes.playlist.apply_selection = [](AppStateHandle state, Selection selection) {
        SelectionHooks hooks;
        hooks.playlist_edit = playlist_edit_hook(state);
        return apply_selection_async(std::move(state), std::move(selection), std::move(hooks));
    };
    routes.game_settings = [](const protocol::PartySnapshot& party, const std::optional<std::string>& game) {
        return game_settings_view(party, game ? std::optional<std::string_view>(*game) : std::nullopt);
    };
    routes.player_settings = [](const protocol::PartySnapshot& party, const std::optional<std::string>& game,
                                const protocol::PlayerId& player) {
        return player_settings_view(party, game ? std::optional<std::string_view>(*game) : std::nullopt, player);
    };
    return routes;
}

}  // namespace velvary::local_web
