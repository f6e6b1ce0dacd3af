#include "velvary/local_web/server/host_lobby.hpp"
#include "velvary/local_web/server/off_thread.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/host_guard.hpp"
#include "velvary/local_web/server/lobby_list.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/web_messages.hpp"

namespace velvary::local_web {

std::optional<protocol::ClientMessage> recovery_message(std::string_view action) {
    if (action == "retry") return protocol::ClientMessage{protocol::client::RetryLobby{}};
    if (action == "resume") return protocol::ClientMessage{protocol::client::CloseOverlay{}};
    if (action == "quit") return protocol::ClientMessage{protocol::client::QuitParty{}};
    return std::nullopt;
}

boost::asio::awaitable<unsigned> send_recovery_action(DaemonTarget target, protocol::ClientMessage message) {
    auto opened = co_await open_daemon_link(std::move(target));
    if (!opened) co_return opened.error();
    auto link = opened->link;
    auto done = co_await send_and_await(
        *link, message,
        [](const protocol::ServerMessage& reply) { return std::holds_alternative<protocol::server::PartyState>(reply); },
        AwaitRules{});
    link->abort();
    if (done) co_return 204u;
    co_return done.error().end == ExchangeEnd::refused ? 409u : 502u;
}

WebResponse host_lobby_page(const WebRequest& request) {
    // A page load cannot carry our header; the page itself does nothing
    // until its script calls the API, which requires it.
    if (!host_guard(request, Marker::not_needed)) return empty_response(403);
    return content_response("text/html; charset=utf-8", std::string(host_lobby_page_html()));
}

WebResponse host_lobby_state(const WebRequest& request, const WebSettings& settings) {
    if (!host_guard(request, Marker::required)) return empty_response(403);
    auto config = lobby_config_load(settings);
    if (!config) return empty_response(config.error());
    json::Array choices;
    json::Value selected;
    for (const auto& choice : lobby_choices(*config)) {
        if (choice.current && selected.is_null()) selected = json::Value(choice.id);
        choices.emplace_back(json::Object{{"id", json::Value(choice.id)}, {"title", json::Value(choice.title)}});
    }
    return json_answer(json::to_string(json::Object{{"choices", std::move(choices)}, {"selected", std::move(selected)}}));
}

WebResponse save_host_lobby(const WebRequest& request, const WebSettings& settings) {
    auto body = read_body<LobbySelection>(request.header("content-type"), request.body);
    if (!body) return refusal_response(body.error());
    if (!host_guard(request, Marker::required)) return empty_response(403);
    auto config = lobby_config_load(settings);
    if (!config) return empty_response(config.error());
    auto saved = save_selected_lobby(*config, body->id);
    if (!saved) return empty_response(500);
    return empty_response(*saved == LobbySaved::written ? 204 : 400);
}

boost::asio::awaitable<WebResponse> host_lobby_recovery(const WebRequest& request, AppStateHandle state) {
    auto body = read_body<Recovery>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    if (!host_guard(request, Marker::required)) co_return empty_response(403);
    auto message = recovery_message(body->action);
    if (!message) co_return empty_response(400);
    DaemonTarget target = daemon_target(*state);
    auto status = co_await within(send_recovery_action(std::move(target), std::move(*message)), recovery_deadline);
    co_return empty_response(status.value_or(504));
}

void add_host_lobby_routes(Router& router, const AppStateHandle& state, WebSettings settings) {
    router.get("/host/lobby", [](const RouteCall& call) { return host_lobby_page(call.request); });
    router.get("/api/host/lobby", [settings](const RouteCall& call) { return host_lobby_state(call.request, settings); });
    router.post("/api/host/lobby", [settings](const RouteCall& call) { return save_host_lobby(call.request, settings); });
    router.post_async("/api/host/recovery",
                      [state](const RouteCall& call) { return host_lobby_recovery(call.request, state); });
}

}  // namespace velvary::local_web
