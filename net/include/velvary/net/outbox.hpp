#pragma once
// A connection's outgoing queue. It lives on the connection's strand: a
// sender on that strand queues in place, a sender elsewhere has its text
// dispatched there, and the writer is started straight from the queue, never
// woken by a timer. Everything queued while a write is out leaves in one
// gathered write after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace velvary::net {

// One complete text as queued; a broadcast queues the same bytes to many.
using SharedText = std::shared_ptr<const std::string>;

// Bytes queued toward one peer and not yet written past which the peer is
// taken for one that stopped reading and is closed.
inline constexpr std::size_t default_max_queued_bytes = 64 * 1024 * 1024;

namespace detail {
struct OutboxCore;
struct OutboxSenders;
}  // namespace detail

// A sending handle of one connection's outgoing queue. Copies share the
// queue; the writer finishes once the last copy is gone and the queue is
// written out, or at its first write error.
class ConnectionOutbox {
public:
    ConnectionOutbox() = default;
    // Queues one complete text, from any thread. Never blocks; dropped once
    // the writer stopped.
    void send_text(std::string text) const;
    // The same for a text shared with other outboxes.
    void send_shared(SharedText text) const;
    // A full snapshot of what the peer is shown: it replaces a snapshot
    // queued right before it and not yet being written, so a peer that reads
    // slowly gets the latest one and nothing older.
    void send_snapshot(SharedText text) const;
    // Queues a text that is held, and everything queued after it with it,
    // until `release` with the same id: what the peer reads keeps its order.
    // `instead` replaces the held text when it is released; an empty one
    // drops it.
    void send_held(std::string text, std::uint64_t hold) const;
    void release(std::uint64_t hold, std::optional<std::string> instead = std::nullopt) const;
    // Called once, on the connection's strand, when the queue passed its byte
    // limit and the connection was closed; the argument is the queued bytes.
    void on_overflow(std::function<void(std::size_t)> report) const;
    // Calls `done` on the connection's strand once everything queued before
    // it has been written out (a held text still waiting counts as not
    // written), or once the writer has stopped. A caller that must not wait
    // for ever on a held text or a peer that reads slowly keeps its own
    // deadline. Not called if the runtime stops first.
    void when_written(std::function<void()> done) const;
    // True once the writer has stopped (or for a handle that has no queue).
    bool closed() const;
    // Both handles send on the same connection's queue.
    bool same_queue(const ConnectionOutbox& other) const { return senders_ == other.senders_; }

private:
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
    std::shared_ptr<detail::OutboxCore> core_;
};

}  // namespace velvary::net
