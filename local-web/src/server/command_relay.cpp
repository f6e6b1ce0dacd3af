#include "velvary/local_web/server/command_relay.hpp"

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/web_messages.hpp"
#include "velvary/net/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

namespace velvary::local_web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_daemon_message = 64 * 1024 * 1024;

using Stream = websocket::stream<beast::tcp_stream>;

RelayOutcome failed(std::string_view text) { return RelayFailed{std::string(text)}; }

// One frame as the relay sees it: a text, or the end of what it waits for
// (a frame of another kind, a read error, the end of the stream).
struct Frames {
    Stream& stream;
    bool control_seen = false;

    explicit Frames(Stream& s) : stream(s) {
        // Pings, pongs and the close frame are answered by the stream
        // itself; the relay counts any of them as the link going away.
        stream.control_callback([this](websocket::frame_type, beast::string_view) {
            control_seen = true;
            boost::system::error_code ignored;
            beast::get_lowest_layer(stream).socket().close(ignored);
        });
    }
    ~Frames() { stream.control_callback(); }

    asio::awaitable<std::optional<std::string>> next() {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await stream.async_read(buffer, use);
        (void)n;
        if (ec || control_seen || !stream.got_text()) co_return std::nullopt;
        co_return beast::buffers_to_string(buffer.data());
    }
};

asio::awaitable<bool> send_text(Stream& stream, std::string text) {
    stream.text(true);
    auto [ec, n] = co_await stream.async_write(asio::buffer(text), use);
    (void)n;
    co_return !ec;
}

asio::awaitable<void> close_quietly(Stream& stream) {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
    auto [ec] = co_await stream.async_close(websocket::close_reason{}, use);
    (void)ec;
}

bool holds_player(const protocol::PartySnapshot& party, std::uint8_t index, const protocol::PlayerId& player) {
    return std::ranges::any_of(party.seats, [&](const protocol::Seat& seat) {
        if (seat.index != index) return false;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id == player;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id == player;
        return false;
    });
}

std::optional<std::pair<std::string, std::string>> host_and_port(std::string_view addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == addr.size()) return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

}  // namespace

asio::awaitable<RelayOutcome> relay_game_command(CommandRelayRequest request) {
    auto address = host_and_port(request.daemon_addr);
    if (!address) co_return failed(relay_host_unavailable);
    auto executor = co_await asio::this_coro::executor;
    Stream stream(executor);
    auto& socket_layer = beast::get_lowest_layer(stream);

    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(address->first, address->second, use);
    if (resolve_ec) co_return failed(relay_host_unavailable);
    auto [connect_ec, endpoint] = co_await socket_layer.async_connect(endpoints, use);
    (void)endpoint;
    if (connect_ec) co_return failed(relay_host_unavailable);
    socket_layer.socket().set_option(tcp::no_delay(true));
    net::set_close_on_exec(socket_layer.socket());
    stream.read_message_max(max_daemon_message);
    auto [handshake_ec] =
        co_await stream.async_handshake(address->first + ":" + address->second, "/", use);
    if (handshake_ec) co_return failed(relay_host_unavailable);

    if (!co_await send_text(stream, overlay_hello_text(request.overlay_key))) co_return failed(relay_host_disconnected);

    // The welcome's party is the only view of the room the checks use.
    std::optional<protocol::PartySnapshot> party;
    {
        socket_layer.expires_after(daemon_welcome_wait);
        beast::flat_buffer buffer;
        while (!party) {
            buffer.clear();
            auto [ec, n] = co_await stream.async_read(buffer, use);
            (void)n;
            if (ec) co_return failed(relay_no_welcome);
            if (!stream.got_text()) continue;
            auto message = parse_server_message(beast::buffers_to_string(buffer.data()));
            if (!message) continue;
            if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) party = std::move(welcome->party);
        }
        socket_layer.expires_never();
    }

    if (!holds_player(*party, request.seat.index, request.player)) co_return failed(relay_seat_changed);
    const bool running = (party->active_session && party->active_session->game == request.game) ||
                         (party->warm_session && party->warm_session->game == request.game);
    if (!running) co_return failed(relay_game_gone);

    auto declared = std::ranges::find_if(party->commands,
                                         [&](const protocol::GameCommands& c) { return c.game == request.game; });
    if (declared != party->commands.end() && declared->mcp && request.assistant_allowed) {
        co_await close_quietly(stream);
        co_return RelayUseAssistant{*declared->mcp};
    }

    protocol::client::GameCommand command{request.game, request.player, request.id, request.text};
    std::string command_text = protocol::client_message_to_json(protocol::ClientMessage{std::move(command)});
    if (!co_await send_text(stream, std::move(command_text))) co_return failed(relay_host_disconnected);

    Frames frames(stream);
    for (;;) {
        auto text = co_await frames.next();
        if (!text) co_return failed(relay_no_answer);
        auto message = parse_server_message(*text);
        if (!message) continue;
        if (auto* error = std::get_if<protocol::server::Error>(&*message)) co_return failed(error->message);
        auto* result = std::get_if<protocol::server::CommandResult>(&*message);
        if (!result || result->game != request.game || result->id != request.id) continue;
        RelayOutcome outcome = result->ok ? RelayOutcome(RelayAnswered{result->message})
                                          : RelayOutcome(RelayFailed{result->message});
        co_await close_quietly(stream);
        co_return outcome;
    }
}

}  // namespace velvary::local_web
