#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/off_thread.hpp"

#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/profile_session.hpp"
#include "velvary/local_web/server/room_log.hpp"
#include "velvary/local_web/server/settings_relay.hpp"
#include "velvary/local_web/web_messages.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

std::optional<protocol::PlayerId> seat_player(const CloudSeat& seat) {
    auto id = json::Uuid::parse(seat.player);
    if (!id) return std::nullopt;
    return *id;
}

// What a change by a seated player starts from.
struct SeatedWrite {
    protocol::PartySnapshot party;
    CloudSeat seat;
    protocol::PlayerId player;
};

// The party, the profile's seat in it and that seat's player; 502 or 504
// bare when the party could not be read, 403 when the profile holds no seat.
boost::asio::awaitable<std::expected<SeatedWrite, WebResponse>> seated_write_steps(AppStateHandle state,
                                                                                   std::string profile) {
    auto party = co_await fetch_daemon_snapshot(state);
    if (!party) co_return std::unexpected(empty_response(party.error()));
    auto seat = seated_player_for_link(*state, *party, profile);
    auto player = seat ? seat_player(*seat) : std::nullopt;
    if (!player) co_return std::unexpected(empty_response(403));
    co_return SeatedWrite{std::move(*party), std::move(*seat), *player};
}

}  // namespace

json::Result<std::optional<json::Value>> actions_view(const protocol::PartySnapshot& party) {
    if (!party.active_session) return std::nullopt;
    const std::string& game = party.active_session->game;
    auto declared = std::find_if(party.actions.begin(), party.actions.end(), [&](const auto& a) { return a.game == game; });
    if (declared == party.actions.end() || declared->actions.empty()) return std::nullopt;
    if (std::find(party.connected_games.begin(), party.connected_games.end(), game) == party.connected_games.end()) {
        return std::nullopt;
    }
    std::string title = game;
    for (const auto& meta : party.library) {
        if (meta.id == game) {
            title = meta.title;
            break;
        }
    }
    auto actions = to_json_value(declared->actions);
    if (!actions) return std::unexpected(std::move(actions.error()));
    json::Object view;
    view.emplace_back("actions", std::move(*actions));
    view.emplace_back("game", json::Value(game));
    view.emplace_back("title", json::Value(std::move(title)));
    return json::Value(std::move(view));
}

bool action_logged(const protocol::PartySnapshot& party, std::optional<std::uint64_t> last_id) {
    const auto& log = party.activity;
    return log.empty() ? last_id.has_value() : (!last_id || log.back().id != *last_id);
}

bool same_setting_value(const protocol::SettingValue& a, const protocol::SettingValue& b) { return a == b; }

boost::asio::awaitable<std::expected<protocol::PartySnapshot, std::string>> send_player_setting(
    DaemonTarget target, std::string game, protocol::PlayerId player, std::string key, protocol::SettingValue value) {
    using Failed = std::unexpected<std::string>;
    auto opened = co_await open_room_link(std::move(target));
    if (!opened) co_return Failed(std::string(room_link_failure_text(opened.error())));
    DaemonLink& link = *opened->link;
    protocol::client::SetPlayerSetting change;
    change.game = game;
    change.player_id = player;
    change.key = key;
    change.value = value;
    const protocol::ClientMessage message{std::move(change)};
    std::optional<protocol::PartySnapshot> confirmed;
    auto done = co_await send_and_await(
        link, message,
        [&](const protocol::ServerMessage& reply) {
            auto* shown = std::get_if<protocol::server::PartyState>(&reply);
            if (!shown) return false;
            const bool holds = std::any_of(shown->party.settings.begin(), shown->party.settings.end(), [&](const auto& s) {
                if (s.game != game) return false;
                auto values = s.players.find(player);
                if (values == s.players.end()) return false;
                auto held = values->second.find(key);
                return held != values->second.end() && same_setting_value(held->second, value);
            });
            if (holds) confirmed = shown->party;
            return holds;
        },
        AwaitRules{});
    if (!done) {
        link.abort();
        if (done.error().end == ExchangeEnd::refused) co_return Failed(std::move(done.error().refusal));
        co_return Failed(std::string(host_disconnected));
    }
    co_await link.close();
    co_return std::move(*confirmed);
}

boost::asio::awaitable<WebResponse> get_actions(AppStateHandle state, std::string query) {
    auto read = co_await room_read_steps(std::move(state), std::move(query));
    if (!read) co_return std::move(read.error());
    auto view = actions_view(read->party);
    if (!view) co_return view_failure_response(view.error());
    co_return optional_json_response(std::move(*view));
}

namespace {

// The press on the link that read the welcome, so that the broadcasts it
// causes reach this wait in order.
boost::asio::awaitable<WebResponse> press_on_link(AppStateHandle state, ActionRequest request) {
    auto opened = co_await connect_daemon(state);
    if (!opened) co_return empty_response(opened.error());
    DaemonLink& link = *opened->link;
    auto seat = seated_player_for_link(*state, opened->party, request.profile);
    auto player = seat ? seat_player(*seat) : std::nullopt;
    if (!player) {
        link.abort();
        co_return empty_response(403);
    }
    std::optional<std::uint64_t> last_id;
    if (!opened->party.activity.empty()) last_id = opened->party.activity.back().id;
    const protocol::ClientMessage press{protocol::client::TriggerAction{request.game, *player, request.key}};
    AwaitRules rules;
    rules.wait = action_confirmation_deadline;
    auto logged = co_await send_and_await(
        link, press,
        [&](const protocol::ServerMessage& message) {
            auto* shown = std::get_if<protocol::server::PartyState>(&message);
            return shown && action_logged(shown->party, last_id);
        },
        rules);
    if (logged) {
        co_await link.close();
        json::Object ok;
        ok.emplace_back("ok", json::Value(true));
        co_return json_response(json::Value(std::move(ok)));
    }
    link.abort();
    switch (logged.error().end) {
        case ExchangeEnd::send_failed: co_return empty_response(502);
        case ExchangeEnd::timed_out: co_return empty_response(504);
        case ExchangeEnd::refused: co_return json_error_response(409, logged.error().refusal);
        default: co_return json_error_response(409, host_disconnected);
    }
}

}  // namespace

boost::asio::awaitable<WebResponse> press_action(AppStateHandle state, const WebRequest& request) {
    auto body = read_body<ActionRequest>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    auto answer = co_await within(press_on_link(state, std::move(*body)),
                                  connect_daemon_deadline + action_confirmation_deadline + std::chrono::milliseconds(500));
    if (!answer) co_return empty_response(504);
    co_return std::move(*answer);
}

boost::asio::awaitable<WebResponse> get_settings(AppStateHandle state, std::string query, const RoomRoutes& routes) {
    auto read = co_await room_read_steps(std::move(state), std::move(query));
    if (!read) co_return std::move(read.error());
    if (!routes.game_settings) co_return optional_json_response(std::nullopt);
    co_return optional_json_response(routes.game_settings(read->party, read->query.game));
}

boost::asio::awaitable<WebResponse> apply_settings(AppStateHandle state, const WebRequest& request,
                                                   const RoomRoutes& routes) {
    auto body = read_body<SettingsRequest>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    auto write = co_await seated_write_steps(state, body->profile);
    if (!write) co_return std::move(write.error());
    const protocol::PlayerId player = write->player;
    auto target = state->with([&](AppState& s) -> std::optional<DaemonTarget> {
        std::uint64_t revision = 0;
        if (auto at = s.link_revisions.find(player); at != s.link_revisions.end()) revision = at->second;
        if (revision != write->seat.revision) return std::nullopt;
        return DaemonTarget{s.daemon_addr, s.overlay_key};
    });
    if (!target) co_return json_error_response(409, player_link_changed);
    auto relayed = co_await within(relay_settings_change(std::move(*target), write->seat, player, std::nullopt, body->command),
                                   settings_change_deadline);
    if (!relayed) co_return json_error_response(409, host_confirmation_timed_out);
    if (!*relayed) co_return json_error_response(409, relayed->error());
    // A failed second read answers with what was read before the change.
    auto after = co_await fetch_daemon_snapshot(state);
    const protocol::PartySnapshot& shown = after ? *after : write->party;
    if (!routes.game_settings) co_return optional_json_response(std::nullopt);
    co_return optional_json_response(routes.game_settings(shown, std::nullopt));
}

boost::asio::awaitable<WebResponse> get_player_settings(AppStateHandle state, std::string query,
                                                        const RoomRoutes& routes) {
    auto read = co_await room_read_steps(std::move(state), std::move(query));
    if (!read) co_return std::move(read.error());
    auto player = seat_player(read->seat);
    if (!routes.player_settings || !player) co_return optional_json_response(std::nullopt);
    co_return optional_json_response(routes.player_settings(read->party, read->query.game, *player));
}

boost::asio::awaitable<WebResponse> change_player_setting(AppStateHandle state, const WebRequest& request,
                                                          const RoomRoutes& routes) {
    auto body = read_body<PlayerSettingRequest>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    auto write = co_await seated_write_steps(state, body->profile);
    if (!write) co_return std::move(write.error());
    const protocol::PlayerId player = write->player;
    DaemonTarget target = daemon_target(*state);
    auto changed = co_await within(send_player_setting(std::move(target), body->game, player, body->key, body->value),
                                   settings_change_deadline);
    if (!changed) co_return empty_response(504);
    if (!*changed) co_return json_error_response(409, changed->error());
    if (!routes.player_settings) co_return optional_json_response(std::nullopt);
    co_return optional_json_response(routes.player_settings(**changed, body->game, player));
}

void add_room_routes(Router& router, const AppStateHandle& state, RoomRoutes routes) {
    auto shared = std::make_shared<const RoomRoutes>(std::move(routes));
    router.get_async("/api/playlist", [state](const RouteCall&) { return get_playlist(state); });
    router.post_async("/api/playlist", [state](const RouteCall& call) { return edit_playlist(state, call.request); });
    router.post_async("/api/playlist/queue", [state, shared](const RouteCall& call) {
        return queue_playlist_game(state, call.request, shared->playlist);
    });
    router.post_async("/api/playlist/next", [state, shared](const RouteCall& call) {
        return select_next_game(state, call.request, shared->playlist);
    });
    router.get_async("/api/actions",
                     [state](const RouteCall& call) { return get_actions(state, std::string(call.request.query())); });
    router.post_async("/api/actions", [state](const RouteCall& call) { return press_action(state, call.request); });
    router.get_async("/api/settings", [state, shared](const RouteCall& call) {
        return get_settings(state, std::string(call.request.query()), *shared);
    });
    router.post_async("/api/settings",
                      [state, shared](const RouteCall& call) { return apply_settings(state, call.request, *shared); });
    router.get_async("/api/player-settings", [state, shared](const RouteCall& call) {
        return get_player_settings(state, std::string(call.request.query()), *shared);
    });
    router.post_async("/api/player-settings", [state, shared](const RouteCall& call) {
        return change_player_setting(state, call.request, *shared);
    });
    router.get_async("/api/activity",
                     [state](const RouteCall& call) { return list_activity(state, std::string(call.request.query())); });
    router.get_async("/api/profiles/:id/session", [state, shared](const RouteCall& call) {
        const auto& now = shared->playlist.now;
        return profile_session_route(state, std::string(call.params.get("id")),
                                     now ? now : std::function<std::uint64_t()>(unix_seconds_now));
    });
}

}  // namespace velvary::local_web
