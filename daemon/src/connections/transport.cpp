/*
 * Turns a connected TCP socket into a stream of incoming texts and an outbox, framed either as
 * lines or as WebSocket messages. detect_framing takes the first four bytes off the socket to
 * choose the framing, and open_transport needs those same bytes handed back. Outgoing texts pass
 * from any thread through the locked queue in OutboxState to one writer coroutine, while incoming
 * ones are pulled through ConnectionReader. The writer runs until the last sender is released or a
 * write fails; it then ends its side, closes the outbox and signals WriterDone.
 */
#include "velvary/daemon/connections/transport.hpp"

#include "velvary/protocol/json.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace velvary::daemon {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<tcp::socket>;

// The figure is part of the text and does not follow max_incoming_text, which the readers compare
// against, so the two have to change together.
const std::string_view text_too_long_error = "message too long: the limit is 16777216 bytes";

namespace detail {

// The queue behind one connection's outbox. Producers may be on any thread;
// the writer runs on the connection's strand, and a producer wakes it by
// posting a timer cancel there, which the strand orders after the writer's
// own check of the queue.
struct OutboxState : std::enable_shared_from_this<OutboxState> {
    explicit OutboxState(const asio::any_io_executor& ex) : executor(ex), wake(ex) {}

    asio::any_io_executor executor;
    // Guards the queue and the three flags. The timer is outside it and is touched on the executor
    // alone, since an Asio timer may not be used from two threads at once.
    std::mutex mutex;
    std::deque<SharedText> queue;
    bool closed = false;
    bool senders_gone = false;
    bool writer_waiting = false;
    asio::steady_timer wake;

    // Expects the lock held and releases it. Clearing writer_waiting while reading it gives one
    // wake-up per wait: three quick pushes against a sleeping writer post a single cancel.
    void wake_writer_locked(std::unique_lock<std::mutex>& lock) {
        bool waiting = std::exchange(writer_waiting, false);
        lock.unlock();
        if (waiting) asio::post(executor, [self = shared_from_this()] { self->wake.cancel(); });
    }

    void push(SharedText text) {
        std::unique_lock lock(mutex);
        if (closed) return;
        queue.push_back(std::move(text));
        wake_writer_locked(lock);
    }

    void release_senders() {
        std::unique_lock lock(mutex);
        senders_gone = true;
        wake_writer_locked(lock);
    }

    // The next text; nothing with `finished` set when every sender is gone and
    // the queue is empty; nothing otherwise, and the writer must wait.
    SharedText next(bool& finished) {
        // The emptiness check and the setting of writer_waiting share one lock, so a push lands
        // either before the check, and is returned, or after the flag, and posts a wake-up.
        std::lock_guard lock(mutex);
        finished = false;
        if (!queue.empty()) {
            SharedText text = std::move(queue.front());
            queue.pop_front();
            return text;
        }
        // Reached with an empty queue, so texts queued before the last sender left still go out
        // first.
        finished = senders_gone;
        writer_waiting = !finished;
        return nullptr;
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        queue.clear();
    }

    bool is_closed() {
        std::lock_guard lock(mutex);
        return closed;
    }
};

// Held through a shared pointer, so the destructor runs when the last holder lets go, and that
// lets the writer end. A copy would bring a second destructor and report the senders gone too
// early.
struct OutboxSenders {
    std::shared_ptr<OutboxState> state;
    explicit OutboxSenders(std::shared_ptr<OutboxState> s) : state(std::move(s)) {}
    OutboxSenders(const OutboxSenders&) = delete;
    OutboxSenders& operator=(const OutboxSenders&) = delete;
    ~OutboxSenders() { state->release_senders(); }
};

// Waited for on the connection's strand, finished there by the writer.
struct WriterDone {
    explicit WriterDone(const asio::any_io_executor& ex) : signal(ex, asio::steady_timer::time_point::max()) {}
    std::atomic<bool> finished{false};
    asio::steady_timer signal;

    // The flag is set before the cancel so that a woken waiter finds it true.
    void finish() {
        finished = true;
        signal.cancel();
    }
};

}  // namespace detail

namespace {

using detail::OutboxState;
using detail::WriterDone;

// Takes the next text, waiting while the queue is empty; nothing once the
// outbox is finished.
asio::awaitable<SharedText> next_text(OutboxState& state) {
    for (;;) {
        bool finished = false;
        if (auto text = state.next(finished)) co_return text;
        if (finished) co_return nullptr;
        boost::system::error_code ec;
        // A timer with no expiry set counts as expired and would end the wait at once, hence the
        // maximum. The error that the cancel leaves in ec is the normal wake-up, and the loop then
        // asks the queue again.
        state.wake.expires_at(asio::steady_timer::time_point::max());
        co_await state.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> line_writer_task(std::shared_ptr<tcp::socket> socket, std::shared_ptr<OutboxState> state,
                                       std::shared_ptr<WriterDone> done) {
    while (auto text = co_await next_text(*state)) {
        static constexpr char line_feed = '\n';
        const std::array<asio::const_buffer, 2> bytes = {asio::buffer(*text), asio::buffer(&line_feed, 1)};
        boost::system::error_code ec;
        std::size_t written =
            co_await asio::async_write(*socket, bytes, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || written != text->size() + 1) break;
    }
    boost::system::error_code ignored;
    // Shuts down sending alone: the peer sees the stream end after the last line, while the reader
    // can still receive.
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    state->close();
    done->finish();
}

asio::awaitable<void> socket_writer_task(std::shared_ptr<WebSocket> ws, std::shared_ptr<OutboxState> state,
                                         std::shared_ptr<WriterDone> done) {
    while (auto text = co_await next_text(*state)) {
        boost::system::error_code ec;
        ws->text(true);
        co_await ws->async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    boost::system::error_code ignored;
    // After a failed write or a close by the peer the stream may no longer be open. Beast allows
    // this close while the reader has a read pending.
    if (ws->is_open()) {
        co_await ws->async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ignored));
    }
    state->close();
    done->finish();
}

// The code points Unicode counts as white space. The zero-width space U+200B is not among them, so
// the range stops at U+200A.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; nothing when the bytes there are not
// valid (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    // These cases show in the finished value: C0 80 decodes to 0, below the two-byte minimum 0x80,
    // and lead bytes F5 to F7 give values past U+10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!decode_utf8(text, i)) return false;
    }
    return true;
}

bool is_blank_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        auto c = decode_utf8(line, i);
        if (!c || !is_white_space(*c)) return false;
    }
    return true;
}

void ConnectionOutbox::send_text(std::string text) const {
    if (senders_) senders_->state->push(std::make_shared<const std::string>(std::move(text)));
}

void ConnectionOutbox::send_shared(SharedText text) const {
    // A null text must stay out of the queue: next() would return it like an empty queue but
    // without setting writer_waiting, and the writer would sleep through later pushes.
    if (senders_ && text) senders_->state->push(std::move(text));
}

bool ConnectionOutbox::closed() const { return !senders_ || senders_->state->is_closed(); }

std::string error_message_text(std::string_view message) {
    std::string out = R"({"type":"error","message":)";
    velvary::json::write_escaped_json_string(out, message);
    out += '}';
    return out;
}

void send_error(const ConnectionOutbox& outbox, std::string_view message) {
    outbox.send_text(error_message_text(message));
}

// Has to be awaited on the connection's strand, so that no finish() slips in between the check of
// the flag and the start of the wait. Without a writer it returns at once.
asio::awaitable<void> WriterTask::wait() const {
    if (!done_ || done_->finished) co_return;
    boost::system::error_code ec;
    while (!done_->finished) co_await done_->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

bool WriterTask::finished() const { return !done_ || done_->finished; }

// read() gives a text, an empty optional at the end of the stream, or an error. fail() remembers
// the error, and read_next_text then repeats it instead of reading on.
struct ConnectionReader::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<ReadOutcome> read() = 0;

    // Weak, so the reader does not keep the queue alive, and it does not count as a sender that
    // holds the writer back.
    std::weak_ptr<OutboxState> outbox;
    std::optional<std::string> failure;

    ReadOutcome fail(std::string text) {
        failure = text;
        return std::unexpected(std::move(text));
    }

    ReadOutcome refuse_too_long() {
        if (auto state = outbox.lock()) state->push(std::make_shared<const std::string>(error_message_text(text_too_long_error)));
        return fail(std::string(text_too_long_error));
    }
};

namespace {

struct LineReader final : ConnectionReader::Impl {
    std::shared_ptr<tcp::socket> socket;
    std::string pending;
    // Length of the front of pending known to hold no line feed, so a line arriving in pieces is
    // not searched again from its start. With pending "ab" and scanned 2, reading "c", a line feed
    // and "d" yields "abc" and leaves "d" with scanned 0.
    std::size_t scanned = 0;
    bool at_end = false;
    std::array<char, line_read_buffer_size> buffer{};

    // A complete line as the framing hands it on: nothing for a blank line.
    std::optional<ReadOutcome> take(std::string line) {
        if (line.size() > max_incoming_text) return refuse_too_long();
        if (!is_valid_utf8(line)) return fail("line is not valid UTF-8");
        if (is_blank_line(line)) return std::nullopt;
        return ReadOutcome(std::move(line));
    }

    asio::awaitable<ReadOutcome> read() override {
        for (;;) {
            auto lf = pending.find('\n', scanned);
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                scanned = 0;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (auto outcome = take(std::move(line))) co_return std::move(*outcome);
                continue;
            }
            scanned = pending.size();
            // One byte of slack for a carriage return that a line feed may follow.
            if (pending.size() > max_incoming_text + 1) co_return refuse_too_long();
            if (at_end) {
                if (pending.empty()) co_return std::optional<std::string>{};
                // The stream ended without a final line feed, and the rest still counts as a line.
                // A later call finds pending empty and reports the end.
                std::string line = std::move(pending);
                pending.clear();
                scanned = 0;
                if (auto outcome = take(std::move(line))) co_return std::move(*outcome);
                co_return std::optional<std::string>{};
            }
            boost::system::error_code ec;
            std::size_t n = co_await socket->async_read_some(asio::buffer(buffer),
                                                             asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::eof) {
                at_end = true;
            } else if (ec) {
                co_return fail(ec.message());
            }
            pending.append(buffer.data(), n);
        }
    }
};

struct WebSocketReader final : ConnectionReader::Impl {
    std::shared_ptr<WebSocket> ws;

    asio::awaitable<ReadOutcome> read() override {
        for (;;) {
            boost::beast::flat_buffer message;
            bool first = true;
            bool text = false;
            do {
                boost::system::error_code ec;
                // Reading in steps of at most 64 KiB lets the size be checked between them, so a
                // huge message is refused long before it is complete.
                co_await ws->async_read_some(message, 64 * 1024, asio::redirect_error(asio::use_awaitable, ec));
                if (ec == websocket::error::closed || ec == asio::error::eof) {
                    co_return std::optional<std::string>{};
                }
                if (ec) co_return fail(ec.message());
                if (first) {
                    text = ws->got_text();
                    first = false;
                }
                if (!text) {
                    // Binary messages are read to their end and dropped piece by piece, without an
                    // error and without counting towards the limit.
                    message.consume(message.size());
                } else if (message.size() > max_incoming_text) {
                    co_return refuse_too_long();
                }
            } while (!ws->is_message_done());
            if (text) co_return std::optional<std::string>(boost::beast::buffers_to_string(message.data()));
        }
    }
};

}  // namespace

ConnectionReader::ConnectionReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConnectionReader::ConnectionReader(ConnectionReader&&) noexcept = default;
ConnectionReader& ConnectionReader::operator=(ConnectionReader&&) noexcept = default;
ConnectionReader::~ConnectionReader() = default;

asio::awaitable<ReadOutcome> ConnectionReader::read_next_text() {
    if (impl_->failure) co_return std::unexpected(*impl_->failure);
    co_return co_await impl_->read();
}

asio::awaitable<std::expected<FramingProbe, std::string>> detect_framing(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) co_return std::unexpected(ec.message());
    FramingProbe probe;
    probe.first_bytes.resize(4);
    std::size_t got = 0;
    // The bytes are taken off the socket here and handed to the framing, so
    // a client that sends fewer than four waits without any polling.
    while (got < 4) {
        // Asks for no more than the missing bytes: after a first read of 3 the next asks for 1.
        // What follows stays in the socket for the chosen framing.
        std::size_t n = co_await socket.async_read_some(asio::buffer(probe.first_bytes.data() + got, 4 - got),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) co_return std::unexpected(std::string(closed_before_hello));
        if (ec) co_return std::unexpected(ec.message());
        got += n;
    }
    probe.framing = probe.first_bytes == "GET " ? Framing::websocket : Framing::lines;
    co_return probe;
}

struct Opener {
    static Transport make(std::unique_ptr<ConnectionReader::Impl> reader, std::shared_ptr<OutboxState> state,
                          std::shared_ptr<WriterDone> done) {
        reader->outbox = state;
        Transport t{ConnectionReader(std::move(reader)),
                    ConnectionOutbox(std::make_shared<detail::OutboxSenders>(std::move(state))), WriterTask{}};
        t.writer.done_ = std::move(done);
        return t;
    }
};

asio::awaitable<std::expected<Transport, std::string>> open_transport(tcp::socket socket, FramingProbe probe) {
    auto executor = socket.get_executor();
    auto state = std::make_shared<OutboxState>(executor);
    auto done = std::make_shared<WriterDone>(executor);
    if (probe.framing == Framing::websocket) {
        auto ws = std::make_shared<WebSocket>(std::move(socket));
        // The limit is ours: the reader counts message bytes itself so that it
        // can tell the client before closing.
        ws->read_message_max(0);
        boost::system::error_code ec;
        // The four probed bytes begin the handshake request and are no longer in the socket, so
        // the accept gets them separately.
        co_await ws->async_accept(asio::buffer(probe.first_bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(ec.message());
        auto reader = std::make_unique<WebSocketReader>();
        reader->ws = ws;
        // The writer holds its own shared pointers and outlives this call. If it starts before the
        // senders object exists, senders_gone is still false, so it waits instead of finishing.
        asio::co_spawn(executor, socket_writer_task(ws, state, done), asio::detached);
        co_return Opener::make(std::move(reader), std::move(state), std::move(done));
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    auto reader = std::make_unique<LineReader>();
    reader->socket = shared;
    // The probed bytes may already contain a line feed; scanned starts at 0, so the first read()
    // finds it before touching the socket.
    reader->pending = std::move(probe.first_bytes);
    asio::co_spawn(executor, line_writer_task(shared, state, done), asio::detached);
    co_return Opener::make(std::move(reader), std::move(state), std::move(done));
}

}  // namespace velvary::daemon
