#include <algorithm>
#include <cstddef>
#include <array>
#include <optional>
#include <utility>
#include <stop_token>

#if defined(__linux__)
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/net/tls_client.hpp"
#include "velvary/store/hub_sync.hpp"

namespace velvary::store {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using PlainWs = websocket::stream<beast::tcp_stream>;

namespace {

constexpr auto use = asio::as_tuple(asio::use_awaitable);

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout || ec == asio::error::timed_out; }

bool is_end(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == asio::ssl::error::stream_truncated;
}

// Each message goes out as frames of this size: every frame the hub takes is
// progress, so a slow hub is told from one that stopped taking anything.
constexpr std::size_t send_chunk = 16 * 1024;
// Of a message past the size limit, this much is kept: its kind and header.
constexpr std::size_t cut_head = 256 * 1024;
// Most bytes one read takes at a time, so progress is seen as it comes.
constexpr std::size_t read_chunk = 256 * 1024;

// Runs the blocking calls of a pass on the sync's context. Every wait ends
// once the hub has been silent for the bound since its last sign of life
// (bytes it sent or took): the socket is then cut and the operation let
// finish.
template <typename Ws>
class StreamConnection final : public HubConnection {
public:
    StreamConnection(std::shared_ptr<asio::io_context> io, std::shared_ptr<asio::ssl::context> tls,
                     std::unique_ptr<Ws> ws, HubLimits limits)
        : io_(std::move(io)), tls_(std::move(tls)), ws_(std::move(ws)), limits_(limits) {
        // Each frame is waited on by the other side: a small frame written
        // right after another must not sit out the peer's delayed ACK.
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ignored);
        // The hub's close frame ends the pass there: the read would otherwise
        // go on to wait for the hub to end its TCP connection as well.
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) close_seen_ = true;
        });
        // The size limit is kept here, so a message past it is read on and
        // dropped instead of failing the connection.
        ws_->read_message_max(0);
        ws_->write_buffer_bytes(send_chunk);
        ws_->auto_fragment(false);
        // The upgrade's bytes, acknowledged, are where counting starts.
        const auto now = Clock::now();
        looked_ = now;
        look(now, false);
        life_ = now;
    }

    StoreResult<void> send(std::span<const std::uint8_t> payload) override {
        if (cut_) return std::unexpected(std::string(close_seen_ ? hub_closed : hub_stopped));
        ws_->binary(true);
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(send_chunk, payload.size() - at);
            const bool fin = at + n == payload.size();
            bool done = false;
            error_code ec;
            // With nothing of ours left for the hub to take, its silence
            // starts with these bytes.
            if (const auto now = Clock::now(); !look(now, true)) alive(now);
            ws_->async_write_some(fin, asio::buffer(payload.data() + at, n), [&](error_code e, std::size_t) {
                ec = e;
                done = true;
            });
            if (auto waited = wait(done, true); !waited) return std::unexpected(waited.error());
            if (is_end(ec)) return std::unexpected(std::string(hub_closed));
            if (ec) return std::unexpected(ec.message());
            at += n;
        } while (at < payload.size());
        return {};
    }

    StoreResult<HubFrame> receive() override {
        if (cut_) return std::unexpected(std::string(close_seen_ ? hub_closed : hub_stopped));
        // Text, pings and pongs never put the deadline off; only a binary
        // message's own bytes do, each time some arrive. With bytes of ours
        // still waiting for the hub, its silence counts from the last it took.
        if (const auto now = Clock::now(); !look(now, false)) alive(now);
        for (;;) {
            HubFrame frame;
            std::optional<bool> binary;
            do {
                // What is left of the frame being read (1 before a message's
                // first bytes): the frame header tells it.
                const std::size_t ahead = ws_->read_size_hint(1);
                if (!frame.cut && frame.size + ahead > limits_.max_message) frame.cut = true;
                const std::size_t had = frame.payload.size();
                std::size_t room = 0;
                if (binary.value_or(true)) {
                    if (!frame.cut) {
                        // One allocation for a message sent as one frame.
                        if (frame.payload.capacity() < had + ahead)
                            frame.payload.reserve(
                                std::min(limits_.max_message, std::max(had + ahead, frame.payload.capacity() * 3 / 2)));
                        room = std::min(ahead, read_chunk);
                    } else if (had < cut_head) {
                        room = cut_head - had;
                    }
                }
                if (room > 0) frame.payload.resize(had + room);
                const auto into = room > 0 ? asio::mutable_buffer(frame.payload.data() + had, room)
                                           : asio::mutable_buffer(drop_.data(), drop_.size());
                bool done = false;
                error_code ec;
                std::size_t got = 0;
                ws_->async_read_some(into, [&](error_code e, std::size_t n) {
                    ec = e;
                    got = n;
                    done = true;
                });
                auto waited = wait(done, false);
                if (room > 0) frame.payload.resize(had + got);
                if (!waited) return std::unexpected(waited.error());
                if (is_end(ec)) return std::unexpected(std::string(hub_closed));
                if (ec) return std::unexpected(ec.message());
                if (!binary) binary = ws_->got_binary();
                frame.size += got;
                if (*binary && got > 0) alive(Clock::now());
            } while (!ws_->is_message_done());
            if (!*binary) continue;
            if (frame.cut) {
                frame.payload.resize(std::min(frame.payload.size(), cut_head));
                frame.payload.shrink_to_fit();
            }
            return frame;
        }
    }

private:
    // Runs the operation until it completes, the hub's close frame arrives
    // (the connection is then cut without waiting for the hub's end of TCP)
    // or the hub has been silent for the bound since its last sign of life.
    StoreResult<void> wait(bool& done, bool sending) {
        io_->restart();
        {
            // A stop interrupts the wait; the socket is then cut as at the deadline.
            std::stop_callback on_stop(limits_.stop, [this] { io_->stop(); });
            const auto step = std::max<Clock::duration>(limits_.frame / 20, std::chrono::milliseconds(1));
            for (;;) {
                // An acknowledgement wakes nothing here (one that frees too
                // little room ends no write), so while bytes wait on the hub
                // what it took is looked at every twentieth of the bound.
                const auto deadline = life_ + limits_.frame;
                const auto until = sending || owed_ ? std::min(deadline, Clock::now() + step) : deadline;
                while (!done && !close_seen_ && !limits_.stop.stop_requested() && io_->run_one_until(until) > 0) {
                }
                if (done || close_seen_ || limits_.stop.stop_requested()) break;
                const auto now = Clock::now();
                look(now, sending);
                if (now >= life_ + limits_.frame) break;
            }
        }
        if (done) {
            if (close_seen_) return std::unexpected(std::string(hub_closed));
            return {};
        }
        cut_ = true;
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
        io_->restart();
        while (!done && io_->run_one() > 0) {
        }
        return std::unexpected(std::string(close_seen_ ? hub_closed : hub_stopped));
    }

    void alive(Clock::time_point at) { life_ = std::max(life_, at); }

    // Takes note of what the hub acknowledged since the last look; true
    // while bytes written to the socket wait for its acknowledgement. Bytes
    // taken count as a sign of life while sending, or when they were owed at
    // the last look: outside a send, what is written and taken unowed is the
    // pongs and the close the WebSocket layer answers with, which a frame
    // awaited is not put off by. Where the system does not tell, nothing is
    // owed: each wait then counts from its own start.
    bool look(Clock::time_point now, bool sending) {
        [[maybe_unused]] const bool owed = std::exchange(owed_, false);
#if defined(__linux__)
        const int socket = beast::get_lowest_layer(*ws_).socket().native_handle();
        Acknowledgements info{};
        socklen_t length = sizeof info;
        int queued = 0;
        if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(Acknowledgements, bytes_acked) + sizeof info.bytes_acked ||
            ::ioctl(socket, SIOCOUTQ, &queued) != 0)
            return false;
        if (info.bytes_acked > acked_ && (sending || owed)) {
            // They moved since the last look, by an acknowledgement no later
            // than the last one the system saw: a time never before the true
            // one, so a hub still taking bytes is never cut early.
            const auto last = now - std::chrono::milliseconds(info.base.tcpi_last_ack_recv);
            alive(std::clamp(last, looked_, now));
        }
        acked_ = info.bytes_acked;
        looked_ = now;
        owed_ = queued > 0;
#endif
        return owed_;
    }

#if defined(__linux__)
    // The system's TCP_INFO as far as the count of bytes acknowledged: the
    // C library's own struct ends before it, the kernel's goes on unchanged.
    struct Acknowledgements {
        tcp_info base;
        std::uint64_t pacing_rate;
        std::uint64_t max_pacing_rate;
        std::uint64_t bytes_acked;
    };
    static_assert(offsetof(Acknowledgements, pacing_rate) == sizeof(tcp_info) && sizeof(tcp_info) == 104);
#endif

    // Destroyed last to first: the stream before its TLS context and loop.
    std::shared_ptr<asio::io_context> io_;
    std::shared_ptr<asio::ssl::context> tls_;
    std::unique_ptr<Ws> ws_;
    HubLimits limits_;
    bool cut_ = false;
    bool close_seen_ = false;
    // The hub's last sign of life: bytes it sent or acknowledged, or the
    // moment it was first owed something.
    Clock::time_point life_;
    // Bytes it had acknowledged, and when, at the last look.
    std::uint64_t acked_ = 0;
    Clock::time_point looked_;
    // Bytes of ours waited for its acknowledgement then.
    bool owed_ = false;
    // Where the bytes of a message that is not kept go.
    std::array<std::uint8_t, 64 * 1024> drop_{};
};

asio::awaitable<std::expected<std::unique_ptr<PlainWs>, std::string>> connect_plain(std::string url,
                                                                                   Clock::time_point deadline,
                                                                                   std::size_t max_message,
                                                                                   net::Resolver resolve) {
    // The address rules of wss://, checked by check_hub_url.
    const std::string rest = url.substr(5);
    auto address = net::parse_wss_url("wss://" + rest);
    if (!address) co_return std::unexpected(address.error());
    const auto authority = rest.substr(0, rest.find_first_of("/?"));
    const bool port_given = authority.rfind(':') != std::string::npos && authority.back() != ']';
    if (!port_given) address->port = 80;

    auto executor = co_await asio::this_coro::executor;
    auto resolved = co_await net::resolve_within(address->host, address->port, deadline, std::move(resolve));
    if (!resolved) {
        if (resolved.error().timed_out) co_return std::unexpected(std::string(hub_no_answer));
        co_return std::unexpected(resolved.error().error.message());
    }
    if (resolved->empty()) co_return std::unexpected(std::string("no address for the hub"));
    const std::vector<tcp::endpoint> endpoints = std::move(*resolved);
    auto ws = std::make_unique<PlainWs>(executor);
    auto& layer = beast::get_lowest_layer(*ws);
    layer.expires_at(deadline);
    {
        auto [ec, endpoint] = co_await layer.async_connect(endpoints, use);
        if (is_timeout(ec)) co_return std::unexpected(std::string(hub_no_answer));
        if (ec) co_return std::unexpected(ec.message());
    }
    ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    std::string host = address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
    if (port_given) host += ":" + std::to_string(address->port);
    {
        auto [ec] = co_await ws->async_handshake(host, address->target, use);
        if (is_timeout(ec)) co_return std::unexpected(std::string(hub_no_answer));
        if (ec) co_return std::unexpected(ec.message());
    }
    layer.expires_never();
    ws->read_message_max(max_message);
    co_return ws;
}

// Runs a connect coroutine until it ends, its deadline passes or a stop. One
// given up on is let be: its steps end at the same deadline, on the context
// later, into a result nobody reads, holding what they use (`keep`). A name
// lookup is not among them: it runs on a thread of its own.
template <typename Stream>
StoreResult<std::unique_ptr<Stream>> run_connect(asio::io_context& io,
                                                 asio::awaitable<std::expected<std::unique_ptr<Stream>, std::string>> op,
                                                 Clock::time_point deadline, const std::stop_token& stop,
                                                 std::shared_ptr<void> keep) {
    auto result = std::make_shared<std::optional<StoreResult<std::unique_ptr<Stream>>>>();
    asio::co_spawn(io, std::move(op),
                   [result, keep = std::move(keep)](std::exception_ptr error,
                                                    std::expected<std::unique_ptr<Stream>, std::string> r) {
                       if (error) *result = std::unexpected(std::string("could not connect to the hub"));
                       else *result = std::move(r);
                   });
    io.restart();
    {
        std::stop_callback on_stop(stop, [&io] { io.stop(); });
        while (!*result && !stop.stop_requested() && io.run_one_until(deadline) > 0) {
        }
    }
    if (!*result && stop.stop_requested()) return std::unexpected(std::string(hub_sync_stopped));
    if (!*result) return std::unexpected(std::string(hub_no_answer));
    return std::move(**result);
}

}  // namespace

StoreResult<std::unique_ptr<HubConnection>> connect_hub(const std::string& url, const HubLimits& limits) {
    if (auto allowed = check_hub_url(url); !allowed) return std::unexpected(allowed.error());
    if (limits.stop.stop_requested()) return std::unexpected(std::string(hub_sync_stopped));
    const auto deadline = Clock::now() + limits.connect;
    auto io = limits.io ? limits.io : std::make_shared<asio::io_context>();
    const bool tls = url.size() >= 4 && (url[2] == 's' || url[2] == 'S') && url[3] == ':';
    if (!tls) {
        auto ws = run_connect<PlainWs>(*io, connect_plain(url, deadline, limits.max_message, limits.resolve), deadline,
                                       limits.stop, nullptr);
        if (!ws) return std::unexpected(ws.error());
        return std::make_unique<StreamConnection<PlainWs>>(std::move(io), nullptr, std::move(*ws), limits);
    }
    auto context = net::make_tls_client_context();
    if (!context) return std::unexpected(context.error());
    net::WssConnectOptions options;
    options.timeout = limits.connect;
    options.max_message = limits.max_message;
    options.resolve = limits.resolve;
    auto ws = run_connect<net::WssStream>(*io, net::connect_wss(**context, url, options), deadline,
                                          limits.stop, *context);
    if (!ws) {
        if (ws.error().ends_with(": timed out")) return std::unexpected(std::string(hub_no_answer));
        return std::unexpected(ws.error());
    }
    return std::make_unique<StreamConnection<net::WssStream>>(std::move(io), std::move(*context), std::move(*ws),
                                                              limits);
}

StoreResult<void> send_hub_frame(HubConnection& connection, std::span<const std::uint8_t> payload) {
    return connection.send(payload);
}

StoreResult<HubFrame> receive_hub_frame(HubConnection& connection) { return connection.receive(); }

}  // namespace velvary::store
