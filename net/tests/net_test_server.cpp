/*
 * Runs a loopback server as coroutines: one accepts, and one per connection detects the framing,
 * opens a transport and reads texts until the stream ends, a read fails or the handler returns
 * false. Each step is reported through push() into one queue that the test thread drains with
 * next_event() or next_of(). The queue and the map of outboxes are shared between the io threads
 * and the test thread under mutex_. The two clients at the end block the calling thread and need
 * none of the server's state.
 */
#include "net_test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace velvary::net::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TestServer::TestServer(Handler handler, TransportOptions options, unsigned threads)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      handler_(std::move(handler)),
      options_(options) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    // The accept loop is spawned first because run() returns at once when the context has no work.
    // With threads at 0 nothing runs until the caller drives io() itself.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestServer::~TestServer() {
    release_outboxes();
    // Pending coroutines are abandoned, not finished. The joins must come before the members go,
    // since the threads still use them.
    io_.stop();
    for (auto& t : threads_) t.join();
}

void TestServer::push(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

std::optional<Event> TestServer::next_event(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// Skipped events are consumed: with framing, text, end queued, asking for "end" drops the first
// two. Each event waited for gets a fresh timeout, so the total wait can exceed one timeout.
std::optional<Event> TestServer::next_of(const std::string& kind) {
    while (auto event = next_event()) {
        if (event->kind == kind) return event;
    }
    return std::nullopt;
}

std::optional<ConnectionOutbox> TestServer::outbox(int connection) {
    std::lock_guard lock(mutex_);
    auto it = outboxes_.find(connection);
    if (it == outboxes_.end()) return std::nullopt;
    return it->second;
}

void TestServer::release_outboxes() {
    // Declared before the lock, so it is destroyed after the unlock: the handles are let go
    // without mutex_ held, which push() also takes.
    std::map<int, ConnectionOutbox> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(outboxes_);
}

asio::awaitable<void> TestServer::accept_loop() {
    for (int id = 0;; ++id) {
        boost::system::error_code ec;
        // Each socket gets its own strand and serve() is spawned on it, so one connection's steps
        // never overlap even with several io threads.
        tcp::socket socket =
            co_await acceptor_.async_accept(asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(std::move(socket), id), asio::detached);
    }
}

asio::awaitable<void> TestServer::serve(tcp::socket socket, int id) {
    auto probe = co_await detect_framing(socket);
    if (!probe) {
        push({"detect-error", probe.error(), id});
        co_return;
    }
    push({"framing", probe->framing == Framing::websocket ? "websocket" : "lines", id});
    auto transport = co_await open_transport(std::move(socket), std::move(*probe), options_);
    if (!transport) {
        push({"open-error", transport.error(), id});
        co_return;
    }
    transport->outbox.on_overflow([this, id](std::size_t bytes) { push({"overflow", std::to_string(bytes), id}); });
    {
        std::lock_guard lock(mutex_);
        outboxes_.insert_or_assign(id, transport->outbox);
    }
    for (;;) {
        auto text = co_await transport->reader.read_next_text();
        if (!text) {
            push({"read-error", text.error(), id});
            break;
        }
        // Two levels: an outer failure is a read error, while a success holding no text is the end
        // of the stream.
        if (!*text) {
            push({"end", "eof", id});
            break;
        }
        push({"text", **text, id});
        if (handler_ && !handler_(**text, transport->outbox)) {
            push({"end", "stopped", id});
            break;
        }
    }
    // Gives up this coroutine's own handle before waiting for the writer. The copy in outboxes_
    // stays until release_outboxes() drops it.
    transport->outbox = ConnectionOutbox{};
    co_await transport->writer.wait();
    push({"writer-done", "", id});
}

LineClient::LineClient(std::uint16_t port) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }

void LineClient::send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

std::optional<std::string> LineClient::line() {
    for (;;) {
        // One read may bring several lines or part of one: from "a\nb" this returns "a" and keeps
        // "b" for the next call.
        if (auto lf = pending.find('\n'); lf != std::string::npos) {
            std::string out = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return out;
        }
        char buffer[65536];
        boost::system::error_code ec;
        std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec) return std::nullopt;
        pending.append(buffer, n);
    }
}

bool LineClient::wait_closed() {
    for (;;) {
        char buffer[65536];
        boost::system::error_code ec;
        socket.read_some(asio::buffer(buffer), ec);
        // A reset counts as closed too, since a server closing with unread input may send one
        // instead of an orderly end.
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;
    }
}

WsClient::WsClient(std::uint16_t port) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1", "/");
}

void WsClient::text(const std::string& t) {
    ws.text(true);
    ws.write(asio::buffer(t));
}

std::optional<std::string> WsClient::read() {
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    ws.read(b, ec);
    if (ec) return std::nullopt;
    return boost::beast::buffers_to_string(b.data());
}

}  // namespace velvary::net::testing
