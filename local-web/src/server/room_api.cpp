#include "velvary/local_web/server/room_api.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"

#include <utility>

namespace velvary::local_web {

Answer<RoomQuery> read_room_query(std::string_view query) { return read_query<RoomQuery>(query); }

WebResponse json_text_response(std::string text, unsigned status) {
    WebResponse answer = content_response("application/json", std::move(text));
    answer.status = status;
    return answer;
}

WebResponse json_response(json::Value value, unsigned status) {
    std::string text;
    text.reserve(128);
    json::write_sorted_keys(text, value);
    return json_text_response(std::move(text), status);
}

WebResponse optional_json_response(std::optional<json::Value> value) {
    if (!value) return json_text_response("null");
    return json_response(std::move(*value));
}

WebResponse json_error_response(unsigned status, std::string_view text) {
    json::Object object;
    object.emplace_back("error", json::Value(std::string(text)));
    return json_response(json::Value(std::move(object)), status);
}

WebResponse html_response(std::expected<std::string, unsigned> page) {
    if (!page) return empty_response(page.error());
    return content_response("text/html; charset=utf-8", std::move(*page));
}

WebResponse refusal_response(const Refusal& refusal) {
    return WebResponse{refusal.status, {{"content-type", std::string(plain_text_type)}}, refusal.text};
}

std::optional<CloudSeat> seated_player_for_link(SharedAppState& state, const protocol::PartySnapshot& party,
                                                std::string_view profile_id) {
    return state.with([&](AppState& s) -> std::optional<CloudSeat> {
        auto seated = seated_player_for_link(std::as_const(s), party, profile_id);
        if (!seated) return std::nullopt;
        return CloudSeat{seated->seat, seated->id.to_string(), seated->revision};
    });
}

std::expected<protocol::PartySnapshot, unsigned> fetch_daemon_snapshot(const AppStateHandle& state) {
    // connect_daemon keeps its own 4 seconds; the margin only lets the close frame go out.
    auto party = fetch_party(state, connect_daemon_deadline + std::chrono::milliseconds(500));
    if (!party) return std::unexpected(504u);
    return std::move(*party);
}

std::expected<RoomRead, WebResponse> room_read_steps(const AppStateHandle& state, std::string_view query) {
    auto read = read_room_query(query);
    if (!read) return std::unexpected(refusal_response(read.error()));
    auto party = fetch_daemon_snapshot(state);
    if (!party) return std::unexpected(empty_response(party.error()));
    auto seat = seated_player_for_link(*state, *party, read->profile);
    if (!seat) return std::unexpected(empty_response(403));
    return RoomRead{std::move(*read), std::move(*party), std::move(*seat)};
}

}  // namespace velvary::local_web

#include "velvary/local_web/web_messages.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

namespace velvary::local_web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto use = asio::as_tuple(asio::use_awaitable);
// As large as the daemon's own queue toward one link.
constexpr std::size_t max_party_message = 64 * 1024 * 1024;

}  // namespace

DaemonTarget daemon_target(SharedAppState& state) {
    return state.with([](AppState& s) { return DaemonTarget{s.daemon_addr, s.overlay_key}; });
}

unsigned link_failure_status(RoomLinkFailure failure) { return failure == RoomLinkFailure::timed_out ? 504 : 502; }

asio::awaitable<std::expected<OpenedLink, RoomLinkFailure>> open_room_link(DaemonTarget target) {
    const auto colon = target.addr.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.addr.size()) {
        co_return std::unexpected(RoomLinkFailure::unreachable);
    }
    std::string host = target.addr.substr(0, colon);
    const std::string port = target.addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    auto executor = co_await asio::this_coro::executor;
    auto stream = std::make_unique<DaemonLink::Stream>(executor);
    auto& tcp_layer = beast::get_lowest_layer(*stream);
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, use);
    if (resolve_ec) co_return std::unexpected(RoomLinkFailure::unreachable);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use);
    (void)endpoint;
    if (connect_ec) co_return std::unexpected(RoomLinkFailure::unreachable);
    tcp_layer.socket().set_option(tcp::no_delay(true));
    stream->read_message_max(max_party_message);
    auto [handshake_ec] = co_await stream->async_handshake(host + ":" + port, "/", use);
    if (handshake_ec) co_return std::unexpected(RoomLinkFailure::unreachable);

    auto link = std::make_shared<DaemonLink>(std::move(stream));
    std::string hello = overlay_hello_text(target.key);
    if (!co_await link->send(std::move(hello))) co_return std::unexpected(RoomLinkFailure::hello_failed);

    const auto deadline = Clock::now() + daemon_welcome_wait;
    link->expires_at(deadline);
    for (;;) {
        auto text = co_await link->read_text();
        if (!text || !*text) {
            link->abort();
            co_return std::unexpected(Clock::now() >= deadline ? RoomLinkFailure::timed_out : RoomLinkFailure::lost);
        }
        auto message = parse_server_message(**text);
        if (!message) continue;
        if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) {
            link->expires_never();
            co_return OpenedLink{std::move(link), std::move(welcome->party)};
        }
    }
}

asio::awaitable<bool> send_message(DaemonLink& link, const protocol::ClientMessage& message) {
    // Written before the await: g++ 12 destroys temporaries of an awaited expression twice.
    std::string text = protocol::client_message_to_json(message);
    auto sent = co_await link.send(std::move(text));
    co_return sent.has_value();
}

}  // namespace velvary::local_web
