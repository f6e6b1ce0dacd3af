#pragma once
// The host's lobby page on this PC: pick the lobby for the next start, and
// answer the lobby recovery (retry, back to the game, end the evening).
// Every route passes the host guard; nothing here is logged.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds recovery_deadline{5};

// "retry", "resume" and "quit", exactly; none for anything else.
std::optional<protocol::ClientMessage> recovery_message(std::string_view action);

// Sends the message after the welcome and reads on: the first party_state
// is 204, an error 409; a broken link 502, no welcome in time 504. No
// deadline of its own beyond the welcome.
boost::asio::awaitable<unsigned> send_recovery_action(DaemonTarget target, protocol::ClientMessage message);

std::string_view host_lobby_page_html();

// GET /host/lobby
WebResponse host_lobby_page(const WebRequest& request);
// GET /api/host/lobby: {"choices":[{"id","title"}...],"selected":id|null}
WebResponse host_lobby_state(const WebRequest& request, const WebSettings& settings);
// POST /api/host/lobby
WebResponse save_host_lobby(const WebRequest& request, const WebSettings& settings);
// POST /api/host/recovery
boost::asio::awaitable<WebResponse> host_lobby_recovery(const WebRequest& request, AppStateHandle state);

void add_host_lobby_routes(Router& router, const AppStateHandle& state, WebSettings settings);

}  // namespace velvary::local_web
