#include "velvary/local_web/server/daemon_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/local_web/web_messages.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use = asio::as_tuple(asio::use_awaitable);

// A daemon's snapshot of a large library is big; its own queue toward us is
// bounded at 64 MiB, and so is one message here.
constexpr std::size_t max_daemon_message = 64 * 1024 * 1024;

struct HostPort {
    std::string host;
    std::string port;
};

std::optional<HostPort> split_address(std::string_view addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == addr.size()) return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

unsigned status_of(const boost::system::error_code& ec) { return ec == beast::error::timeout ? 504 : 502; }

}  // namespace

asio::awaitable<std::expected<void, std::string>> DaemonLink::send(std::string text) {
    stream_->text(true);
    auto [ec, n] = co_await stream_->async_write(asio::buffer(text), use);
    (void)n;
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> DaemonLink::read_text() {
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await stream_->async_read(buffer, use);
        (void)n;
        if (ec == websocket::error::closed || ec == asio::error::eof) co_return std::optional<std::string>{};
        if (ec) co_return std::unexpected(ec.message());
        if (!stream_->got_text()) continue;
        co_return std::optional<std::string>(beast::buffers_to_string(buffer.data()));
    }
}

asio::awaitable<void> DaemonLink::close() {
    if (!stream_->is_open()) co_return;
    auto [ec] = co_await stream_->async_close(websocket::close_code::normal, use);
    (void)ec;
}

void DaemonLink::abort() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
}

void DaemonLink::expires_at(Clock::time_point deadline) { beast::get_lowest_layer(*stream_).expires_at(deadline); }

void DaemonLink::expires_never() { beast::get_lowest_layer(*stream_).expires_never(); }

std::string overlay_hello_text(std::string_view key) {
    protocol::client::Hello hello;
    hello.role = protocol::ClientRole::overlay;
    if (!key.empty()) hello.token = std::string(key);
    return protocol::client_message_to_json(protocol::ClientMessage{std::move(hello)});
}

namespace {

asio::awaitable<std::expected<OpenedLink, unsigned>> open_link(std::string daemon_addr, std::string key,
                                                               Clock::duration welcome_wait,
                                                               std::optional<Clock::time_point> overall) {
    auto address = split_address(daemon_addr);
    if (!address) co_return std::unexpected(502u);
    auto executor = co_await asio::this_coro::executor;
    auto stream = std::make_unique<DaemonLink::Stream>(executor);
    auto& tcp_layer = beast::get_lowest_layer(*stream);
    if (overall) tcp_layer.expires_at(*overall);

    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(address->host, address->port, use);
    if (resolve_ec) co_return std::unexpected(502u);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use);
    (void)endpoint;
    if (connect_ec) co_return std::unexpected(status_of(connect_ec));
    tcp_layer.socket().set_option(tcp::no_delay(true));

    stream->read_message_max(max_daemon_message);
    auto [handshake_ec] = co_await stream->async_handshake(address->host + ":" + address->port, "/", use);
    if (handshake_ec) co_return std::unexpected(status_of(handshake_ec));

    auto link = std::make_shared<DaemonLink>(std::move(stream));
    std::string hello = overlay_hello_text(key);
    auto sent = co_await link->send(std::move(hello));
    if (!sent) co_return std::unexpected(overall && Clock::now() >= *overall ? 504u : 502u);

    auto deadline = Clock::now() + welcome_wait;
    if (overall && *overall < deadline) deadline = *overall;
    link->expires_at(deadline);
    for (;;) {
        auto text = co_await link->read_text();
        if (!text || !*text) {
            link->abort();
            co_return std::unexpected(Clock::now() >= deadline ? 504u : 502u);
        }
        auto message = parse_server_message(**text);
        if (!message) continue;
        if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) {
            link->expires_never();
            co_return OpenedLink{std::move(link), std::move(welcome->party)};
        }
    }
}

}  // namespace

asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_socket(std::string daemon_addr, std::string key,
                                                                        Clock::duration welcome_wait) {
    co_return co_await open_link(std::move(daemon_addr), std::move(key), welcome_wait, std::nullopt);
}

asio::awaitable<DaemonReply> read_daemon_reply(DaemonLink& link, std::function<bool(const protocol::PartySnapshot&)> test,
                                               Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    link.expires_at(deadline);
    for (;;) {
        auto text = co_await link.read_text();
        if (!text || !*text) {
            const bool late = Clock::now() >= deadline;
            link.expires_never();
            co_return late ? DaemonReply::timed_out : DaemonReply::closed;
        }
        auto message = parse_server_message(**text);
        if (!message) continue;
        if (auto* state = std::get_if<protocol::server::PartyState>(&*message); state && test(state->party)) {
            link.expires_never();
            co_return DaemonReply::confirmed;
        }
    }
}

asio::awaitable<std::expected<OpenedLink, unsigned>> connect_daemon(AppStateHandle state) {
    std::pair<std::string, std::string> target =
        state->with([](AppState& s) { return std::pair{s.daemon_addr, s.overlay_key}; });
    const auto deadline = Clock::now() + connect_daemon_deadline;
    co_return co_await open_link(std::move(target.first), std::move(target.second), daemon_welcome_wait, deadline);
}

asio::awaitable<void> leave_party_for_phone(AppStateHandle state, protocol::PlayerId player) {
    auto opened = co_await connect_daemon(std::move(state));
    if (!opened) co_return;
    auto& link = *opened->link;
    link.expires_at(Clock::now() + daemon_reply_wait);
    // Built outside the co_await: g++ 12 mishandles temporaries inside one.
    std::string text = protocol::client_message_to_json(protocol::client::LeaveParty{player});
    auto sent = co_await link.send(std::move(text));
    if (sent) co_await link.close();
    link.abort();
}

}  // namespace velvary::local_web
