#pragma once
// One connection's transport: the reader of its framing, its outgoing
// queue and the writer that drains it.
//
// Use, on the connection's strand (the accepted socket's executor must be a
// strand, or the io_context single-threaded: the queue and the writer live
// there),
//   auto probe = co_await detect_framing(socket);
//   auto transport = co_await open_transport(std::move(socket), *probe);
//   while (auto text = co_await transport->reader.read_next_text()) { if (!*text) break; ... }
// and reply with transport->outbox.send_text(...) or send_error(...), from
// any thread.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "velvary/net/framing.hpp"
#include "velvary/net/outbox.hpp"
#include "velvary/net/timeouts.hpp"

namespace velvary::net {

// A single incoming line or WebSocket message may hold at most this many
// bytes; past it the client is told so and the connection is closed.
inline constexpr std::size_t max_incoming_text = 16 * 1024 * 1024;
inline constexpr std::size_t line_read_buffer_size = 8192;

// What a client past the limit is told (as an "error" message) and what the
// read reports.
extern const std::string_view text_too_long_error;

// A text, nothing at the end of input, or the text of a read error.
using ReadOutcome = std::expected<std::optional<std::string>, std::string>;

// The receiving half of a connection.
class ConnectionReader {
public:
    ConnectionReader(ConnectionReader&&) noexcept;
    ConnectionReader& operator=(ConnectionReader&&) noexcept;
    ~ConnectionReader();

    // The next message text. Blank lines and WebSocket binary, ping and pong
    // messages are skipped. A text past max_incoming_text is refused: the
    // client gets an error message on the outbox and the read fails. A
    // WebSocket message past the connection's own max_message fails the read
    // with nothing said but the close's 1009.
    boost::asio::awaitable<ReadOutcome> read_next_text();

    struct Impl;

private:
    friend struct Opener;
    explicit ConnectionReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct TransportOptions {
    std::size_t max_queued_bytes = default_max_queued_bytes;
    // None by default; see timeouts_for_peer.
    Timeouts timeouts;
    // A WebSocket connection's own limit on one incoming message (its
    // bytes, every frame of it together), below max_incoming_text: one
    // past it fails the read and closes the connection with 1009 ("message
    // too big"), and nothing else is sent to the peer, whose messages are
    // not this protocol's. None: max_incoming_text with its error message.
    std::optional<std::size_t> max_message;
    // Every text comes from the one thread that runs the socket's executor
    // (or is handed to it first): a sender there queues in place, with no
    // post, as nothing another thread posted earlier can be overtaken.
    bool senders_on_its_thread = false;
};

struct Transport {
    ConnectionReader reader;
    ConnectionOutbox outbox;
    WriterTask writer;
};

// Runs the WebSocket handshake when needed, then opens the queue on the
// socket's executor. Fails with the handshake's error.
boost::asio::awaitable<std::expected<Transport, std::string>> open_transport(boost::asio::ip::tcp::socket socket,
                                                                           FramingProbe probe,
                                                                           TransportOptions options = {});

}  // namespace velvary::net
