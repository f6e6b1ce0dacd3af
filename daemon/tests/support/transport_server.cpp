/*
 * Runs an io_context on one background thread that accepts loopback connections, finds out each
 * one's framing, opens its transport and turns what the reader yields into events. Events reach
 * the test's thread through a queue guarded by mutex_, which also guards the map of outboxes.
 * Connections are numbered from 0 in the order they are accepted, and that number ties an event to
 * its outbox.
 */
#include "support/transport_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::daemon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TransportServer::TransportServer(Handler handler)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), handler_(std::move(handler)) {
    // The acceptor binds to port 0, so the system picks a free port and the real number is known
    // only now.
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the thread starts: run() returns at once when the io_context has no work.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

TransportServer::~TransportServer() {
    release_outboxes();
    io_.stop();
    thread_.join();
}

void TransportServer::push(TransportEvent event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

std::optional<TransportEvent> TransportServer::next_event(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    TransportEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// An event already waiting in the queue makes this false at once, and it stays there for
// next_event.
bool TransportServer::quiet_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, time, [&] { return !events_.empty(); });
}

std::optional<ConnectionOutbox> TransportServer::outbox(int connection) {
    std::lock_guard lock(mutex_);
    auto it = outboxes_.find(connection);
    if (it == outboxes_.end()) return std::nullopt;
    return it->second;
}

void TransportServer::release_outboxes() {
    // Declared before the lock, so it is destroyed after the unlock and no outbox is released
    // while mutex_ is held.
    std::map<int, ConnectionOutbox> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(outboxes_);
}

asio::awaitable<void> TransportServer::accept_loop() {
    for (int id = 0;; ++id) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(io_, serve(std::move(socket), id), asio::detached);
    }
}

asio::awaitable<void> TransportServer::serve(tcp::socket socket, int id) {
    auto probe = co_await detect_framing(socket);
    if (!probe) {
        push({"detect-error", probe.error(), id});
        co_return;
    }
    push({"framing", probe->framing == Framing::websocket ? "websocket" : "lines", id});
    auto transport = co_await open_transport(std::move(socket), std::move(*probe));
    if (!transport) {
        push({"open-error", transport.error(), id});
        co_return;
    }
    {
        // Stored before the first read, so a test that has seen a "text" event finds the outbox of
        // that connection.
        std::lock_guard lock(mutex_);
        outboxes_.emplace(id, transport->outbox);
    }
    for (;;) {
        auto text = co_await transport->reader.read_next_text();
        if (!text) {
            push({"read-error", text.error(), id});
            break;
        }
        if (!*text) {
            push({"end", "", id});
            break;
        }
        push({"text", **text, id});
        if (handler_ && !handler_(**text, transport->outbox)) {
            push({"end", "stopped", id});
            break;
        }
    }
}

}  // namespace velvary::daemon::testing
