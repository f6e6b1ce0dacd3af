#pragma once
// The wire transport of the game protocol. One TCP port carries two framings
// of the same JSON texts: WebSocket (one text message each) and lines (one
// text per line feed). A connection reads with a ConnectionReader and writes
// only by queuing on its ConnectionOutbox; a writer task of its own drains
// the queue, so no caller ever waits for the network.
//
// Use, on the connection's strand (the accepted socket's executor must be a
// strand, or the io_context single-threaded: the writer runs there too),
//   auto probe = co_await detect_framing(socket);
//   auto transport = co_await open_transport(std::move(socket), *probe);
//   while (auto text = co_await transport->reader.read_next_text()) { if (!*text) break; ... }
// and reply with transport->outbox.send_text(...) or send_error(...), from
// any thread. The writer ends once every copy of the outbox is gone and the
// queue is written out, or at its first write error.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velvary::daemon {

enum class Framing { lines, websocket };

// A single incoming line or WebSocket message may hold at most this many
// bytes; past it the client is told so and the connection is closed.
inline constexpr std::size_t max_incoming_text = 16 * 1024 * 1024;
inline constexpr std::size_t line_read_buffer_size = 8192;

// What a client past the limit is told (as an "error" message) and what the
// read reports.
extern const std::string_view text_too_long_error;
inline constexpr std::string_view closed_before_hello = "closed before hello";

namespace detail {
struct OutboxState;
struct OutboxSenders;
struct WriterDone;
}  // namespace detail

// One complete text as queued; a broadcast queues the same bytes to many.
using SharedText = std::shared_ptr<const std::string>;

// A sending handle of one connection's outgoing queue. Copies share the
// queue; the writer finishes once the last copy is gone.
class ConnectionOutbox {
public:
    ConnectionOutbox() = default;
    // Queues one complete text. Never blocks; dropped once the writer stopped.
    void send_text(std::string text) const;
    // The same for a text shared with other outboxes.
    void send_shared(SharedText text) const;
    // True once the writer has stopped (or for a handle that has no queue).
    bool closed() const;
    // Both handles send on the same connection's queue.
    bool same_queue(const ConnectionOutbox& other) const { return senders_ == other.senders_; }

private:
    friend class ConnectionReader;
    friend struct Opener;
    explicit ConnectionOutbox(std::shared_ptr<detail::OutboxSenders> senders) : senders_(std::move(senders)) {}
    std::shared_ptr<detail::OutboxSenders> senders_;
};

// The JSON text of an "error" message: {"type":"error","message":"..."}.
std::string error_message_text(std::string_view message);
void send_error(const ConnectionOutbox& outbox, std::string_view message);

// The running writer of one connection.
class WriterTask {
public:
    WriterTask() = default;
    // Completes once the writer has ended; await it on the connection's strand.
    boost::asio::awaitable<void> wait() const;
    bool finished() const;

private:
    friend struct Opener;
    std::shared_ptr<detail::WriterDone> done_;
};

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
    // client gets an error message on the outbox and the read fails.
    boost::asio::awaitable<ReadOutcome> read_next_text();

    struct Impl;

private:
    friend struct Opener;
    explicit ConnectionReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The framing and the bytes read to decide it, which the framing reads again.
struct FramingProbe {
    Framing framing = Framing::lines;
    std::string first_bytes;
};

// Sets no-delay and reads the first four bytes: "GET " means WebSocket,
// anything else lines. Fails with "closed before hello" when the client
// closes first, or with the socket's error.
boost::asio::awaitable<std::expected<FramingProbe, std::string>> detect_framing(
    boost::asio::ip::tcp::socket& socket);

struct Transport {
    ConnectionReader reader;
    ConnectionOutbox outbox;
    WriterTask writer;
};

// Runs the WebSocket handshake when needed, then starts the writer on the
// socket's executor. Fails with the handshake's error.
boost::asio::awaitable<std::expected<Transport, std::string>> open_transport(boost::asio::ip::tcp::socket socket,
                                                                           FramingProbe probe);

// Whether a text is valid UTF-8 made only of Unicode white space (or empty).
bool is_blank_line(std::string_view line);
bool is_valid_utf8(std::string_view text);

}  // namespace velvary::daemon
