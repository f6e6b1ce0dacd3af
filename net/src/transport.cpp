#include "velvary/net/transport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include <boost/asio/compose.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/net/bursts.hpp"
#include "velvary/net/frame_guard.hpp"
#include "velvary/net/text.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

const std::string_view text_too_long_error = "message too long: the limit is 16777216 bytes";

namespace detail {

// The socket under a WebSocket, with every incoming byte shown to a
// FrameLengthWatch before the WebSocket layer parses it.
class GuardedSocket {
public:
    using executor_type = tcp::socket::executor_type;
    using next_layer_type = tcp::socket;

    explicit GuardedSocket(tcp::socket socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& next_layer() noexcept { return socket_; }
    // Bytes read before the WebSocket layer took the socket over: a request
    // read whole elsewhere moves the watch on to the frames.
    void already_read(std::span<std::uint8_t> bytes) { watch_.pass(bytes); }

    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_compose<Token, void(error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, error_code ec = {}, std::size_t n = 0) mutable {
                if (!started) {
                    started = true;
                    socket_.async_read_some(buffers, std::move(self));
                    return;
                }
                watch(buffers, n);
                self.complete(ec, n);
            },
            token, socket_);
    }

    // The WebSocket layer writes only its own control frames here (a pong, a
    // close); the outbox writes its messages' frames straight to the socket
    // (take_turn). The two take turns, so that no frame is cut into by
    // another: a write of the layer waits while the outbox's is out, and
    // the outbox's waits until the layer has none out or waiting.
    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_compose<Token, void(error_code, std::size_t)>(
            [this, buffers, state = write_state::start](auto& self, error_code ec = {}, std::size_t n = 0) mutable {
                switch (state) {
                    case write_state::start:
                        ++layer_writes_;
                        [[fallthrough]];
                    case write_state::waiting:
                        if (frames_out_) {
                            state = write_state::waiting;
                            turn_gate_.async_wait(std::move(self));
                            return;
                        }
                        state = write_state::writing;
                        socket_.async_write_some(buffers, std::move(self));
                        return;
                    case write_state::writing:
                        break;
                }
                if (--layer_writes_ == 0 && waiting_turn_) {
                    // Posted: a write of the layer in several steps starts its
                    // next step before this runs, and the outbox waits for it.
                    asio::post(socket_.get_executor(),
                               [this, turn = std::exchange(waiting_turn_, nullptr)]() mutable { take_turn(std::move(turn)); });
                }
                self.complete(ec, n);
            },
            token, socket_);
    }

    // Runs `write` once the layer has no write out or waiting; it writes
    // alone until it calls turn_ended. `write` holds what keeps this socket
    // alive until it has run. One at a time.
    void take_turn(std::move_only_function<void()> write) {
        if (layer_writes_ > 0) {
            waiting_turn_ = std::move(write);
            return;
        }
        frames_out_ = true;
        write();
    }
    void turn_ended() {
        frames_out_ = false;
        turn_gate_.cancel();
    }

private:
    enum class write_state { start, waiting, writing };

    template <typename Buffers>
    void watch(const Buffers& buffers, std::size_t n) {
        for (auto it = asio::buffer_sequence_begin(buffers); n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
            asio::mutable_buffer b = *it;
            std::size_t k = std::min(n, b.size());
            watch_.pass({static_cast<std::uint8_t*>(b.data()), k});
            n -= k;
        }
    }

    tcp::socket socket_;
    FrameLengthWatch watch_;
    // Writes of the WebSocket layer out or waiting for the outbox's to end.
    std::size_t layer_writes_ = 0;
    bool frames_out_ = false;
    std::move_only_function<void()> waiting_turn_;
    // Never expires: cancelled when the outbox's write ends, it wakes the
    // layer's writes that wait.
    asio::steady_timer turn_gate_{socket_.get_executor(), asio::steady_timer::time_point::max()};
};

void teardown(beast::role_type role, GuardedSocket& socket, error_code& ec) {
    websocket::teardown(role, socket.next_layer(), ec);
}

template <typename Handler>
void async_teardown(beast::role_type role, GuardedSocket& socket, Handler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

using WebSocket = websocket::stream<GuardedSocket>;

// The timeouts of one connection, on its strand. A running-out timeout
// closes the socket, which fails the pending read or write.
struct Timers : std::enable_shared_from_this<Timers> {
    Timers(const asio::any_io_executor& ex, Timeouts t, std::function<void()> close)
        : settings(t), timer(ex), close_socket(std::move(close)) {}

    Timeouts settings;
    TimeoutMarks marks;
    asio::steady_timer timer;
    std::function<void()> close_socket;
    std::optional<TimeoutKind> fired;
    std::optional<TimeoutClock::time_point> armed_for;

    void waiting_for_message() {
        marks.message_since.reset();
        if (!marks.idle_since) marks.idle_since = TimeoutClock::now();
        update();
    }
    void message_begun() {
        if (marks.message_since) return;
        marks.idle_since.reset();
        marks.message_since = TimeoutClock::now();
        update();
    }
    void write_begun() {
        marks.write_since = TimeoutClock::now();
        update();
    }
    void write_ended() {
        marks.write_since.reset();
        update();
    }

    void update() {
        if (!settings.any() || fired) return;
        auto due = next_deadline(settings, marks);
        if (due == armed_for) return;
        armed_for = due;
        if (!due) {
            timer.cancel();
            return;
        }
        timer.expires_at(*due);
        timer.async_wait([weak = weak_from_this()](error_code ec) {
            if (ec == asio::error::operation_aborted) return;
            if (auto self = weak.lock()) self->check();
        });
    }

    void check() {
        armed_for.reset();
        if (auto kind = expired_timeout(settings, marks, TimeoutClock::now())) {
            fired = kind;
            timer.cancel();
            close_socket();
            return;
        }
        update();
    }
};

// Where the writer sends; every call and completion is on the strand.
struct Sink {
    virtual ~Sink() = default;
    // Sends the texts in order; `done` with false on the first failure.
    virtual void write(const std::vector<SharedText>& batch, std::function<void(bool)> done) = 0;
    // Ends the sending side once everything is written; a WebSocket closes
    // with `close_code` when it is not 0.
    virtual void finish(std::uint16_t close_code, std::function<void()> done) = 0;
    // Closes the connection at once.
    virtual void abort() = 0;
};

// The burst or topic of queued texts. Made by the sender, changed only on
// the strand.
struct BurstTag {
    // Empty: texts on a topic only, no burst.
    std::string kind;
    std::string topic;
    bool introduces = false;
    // One of its texts went into a write: what is left of it is no longer stale.
    bool written = false;
};

struct Queued {
    SharedText text;
    bool snapshot = false;
    // Not 0: nothing from here on is written until it is released.
    std::uint64_t hold = 0;
    std::shared_ptr<BurstTag> tag;
    // Held at some time: it may answer what the peer waits for, so it never
    // leaves the queue as stale.
    bool was_held = false;
};

// The queue and the writer's state. Touched only on the strand, except for
// the two flags that any thread may read.
struct OutboxCore : std::enable_shared_from_this<OutboxCore> {
    OutboxCore(asio::any_io_executor ex, std::unique_ptr<Sink> s, std::shared_ptr<Timers> t, std::size_t max)
        : executor(std::move(ex)), sink(std::move(s)), timers(std::move(t)), max_bytes(max) {}

    asio::any_io_executor executor;
    std::unique_ptr<Sink> sink;
    std::shared_ptr<Timers> timers;
    std::size_t max_bytes;
    bool senders_on_its_thread = false;

    std::deque<Queued> queue;
    // The texts of the write that is out.
    std::vector<SharedText> batch;
    // Bytes in the queue and in the write that is out.
    std::size_t queued_bytes = 0;
    std::size_t batch_bytes = 0;
    bool writing = false;
    bool senders_gone = false;
    bool stopped = false;
    std::function<void(std::size_t)> overflow_report;
    // Waiting for the queue to be written out.
    std::vector<std::function<void()>> written_waiters;
    // The tag of the text queued last: a text of another burst begins one.
    std::shared_ptr<BurstTag> last_tag;
    // The status of the WebSocket close frame at the end; 0: none given.
    std::uint16_t close_code = 0;
    // Cancelled once the writer has ended. A timer, not a stored handler: a
    // waiting task holds this record, and a runtime that shuts down destroys
    // pending timer waits, where a handler stored here would keep both alive.
    asio::steady_timer ended{executor, asio::steady_timer::time_point::max()};

    std::atomic<bool> closed{false};
    std::atomic<bool> finished{false};

    // A post, even from the strand itself: a text queued there inline would
    // overtake one another thread posted earlier (a broadcast made by the
    // peer's previous message could arrive after the answer to its next).
    // Only where every sender is on the strand's one thread is it queued in place.
    template <typename F>
    void on_strand(F f) {
        auto run = [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); };
        if (senders_on_its_thread) {
            asio::dispatch(executor, std::move(run));
        } else {
            asio::post(executor, std::move(run));
        }
    }

    void push(Queued item) {
        if (stopped) return;
        if (item.hold != 0) item.was_held = true;
        if (item.tag && !item.tag->kind.empty() && item.tag != last_tag) drop_stale_bursts(item.tag);
        last_tag = item.tag;
        const std::size_t size = item.text->size();
        if (item.snapshot && !queue.empty() && queue.back().snapshot && queue.back().hold == 0) {
            queued_bytes -= queue.back().text->size();
            queue.back() = std::move(item);
        } else {
            queue.push_back(std::move(item));
        }
        queued_bytes += size;
        if (max_bytes != 0 && queued_bytes > max_bytes) {
            overflow();
            return;
        }
        pump();
    }

    // Every older burst of the fresh one's kind that is still wholly queued.
    void drop_stale_bursts(const std::shared_ptr<BurstTag>& fresh) {
        std::vector<std::shared_ptr<BurstTag>> stale;
        for (const auto& item : queue) {
            const auto& tag = item.tag;
            if (!tag || tag == fresh || tag->written || tag->kind != fresh->kind) continue;
            if (std::find(stale.begin(), stale.end(), tag) == stale.end()) stale.push_back(tag);
        }
        for (const auto& old : stale) drop_burst(*old);
    }

    void drop_burst(const BurstTag& old) {
        auto belongs = [&](const Queued& item) {
            if (!item.tag) return false;
            if (item.tag.get() == &old) return true;
            return old.introduces && !old.topic.empty() && item.tag->topic == old.topic;
        };
        if (std::any_of(queue.begin(), queue.end(), [&](const Queued& item) { return belongs(item) && item.was_held; })) {
            return;
        }
        for (auto it = queue.begin(); it != queue.end();) {
            if (belongs(*it)) {
                queued_bytes -= it->text->size();
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }

    void pump() {
        if (writing || stopped) return;
        if (queue.empty()) {
            tell_written();
            if (senders_gone) end();
            return;
        }
        if (queue.front().hold != 0) return;
        batch.clear();
        batch.reserve(queue.size());
        batch_bytes = 0;
        std::size_t taken = 0;
        for (; taken < queue.size() && queue[taken].hold == 0; ++taken) {
            batch_bytes += queue[taken].text->size();
            if (queue[taken].tag) queue[taken].tag->written = true;
            batch.push_back(std::move(queue[taken].text));
        }
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
        writing = true;
        if (timers) timers->write_begun();
        sink->write(batch, [self = shared_from_this()](bool ok) { self->written(ok); });
    }

    void written(bool ok) {
        writing = false;
        if (timers) timers->write_ended();
        queued_bytes -= batch_bytes;
        batch_bytes = 0;
        // Large texts go as soon as they are written.
        batch.clear();
        if (stopped) {
            finish_writer();
            return;
        }
        if (!ok) {
            queue.clear();
            queued_bytes = 0;
            end();
            return;
        }
        pump();
    }

    void release(std::uint64_t hold, std::optional<std::string> instead) {
        auto held = std::find_if(queue.begin(), queue.end(), [&](const Queued& item) { return item.hold == hold; });
        if (held == queue.end()) return;
        // An empty text in its place drops the held one: nothing is written for it.
        if (instead && instead->empty()) {
            queued_bytes -= held->text->size();
            queue.erase(held);
            pump();
            return;
        }
        if (instead) {
            queued_bytes -= held->text->size();
            held->text = std::make_shared<const std::string>(std::move(*instead));
            queued_bytes += held->text->size();
        }
        held->hold = 0;
        pump();
    }

    void overflow() {
        stopped = true;
        closed = true;
        const std::size_t bytes = queued_bytes;
        queue.clear();
        queued_bytes = batch_bytes;
        if (overflow_report) std::exchange(overflow_report, nullptr)(bytes);
        sink->abort();
        if (!writing) finish_writer();
    }

    void end() {
        stopped = true;
        sink->finish(close_code, [self = shared_from_this()] {
            self->closed = true;
            self->finish_writer();
        });
    }

    void when_written(std::function<void()> done) {
        if (finished || (!writing && queue.empty())) {
            done();
            return;
        }
        written_waiters.push_back(std::move(done));
    }

    void tell_written() {
        for (auto& done : std::exchange(written_waiters, {})) done();
    }

    void finish_writer() {
        closed = true;
        finished = true;
        tell_written();
        if (timers) timers->timer.cancel();
        ended.cancel();
    }

    void release_senders() {
        senders_gone = true;
        pump();
    }
};

struct OutboxSenders {
    std::shared_ptr<OutboxCore> core;
    // A handle of a burst or topic sends through the connection's own
    // senders, which it keeps: only they end the queue when they go.
    std::shared_ptr<OutboxSenders> owner;
    std::shared_ptr<BurstTag> tag;
    explicit OutboxSenders(std::shared_ptr<OutboxCore> c) : core(std::move(c)) {}
    OutboxSenders(std::shared_ptr<OutboxSenders> of, std::shared_ptr<BurstTag> t)
        : core(of->core), owner(std::move(of)), tag(std::move(t)) {}
    OutboxSenders(const OutboxSenders&) = delete;
    OutboxSenders& operator=(const OutboxSenders&) = delete;
    ~OutboxSenders() {
        if (!owner) core->on_strand([](OutboxCore& c) { c.release_senders(); });
    }
};

}  // namespace detail

namespace {

using detail::OutboxCore;
using detail::Queued;
using detail::Timers;
using detail::WebSocket;

// Until everything is written, each step of the write taking all that is
// left: asio's own conditions cut a write into steps of 64 KiB, each a
// completion that waits its turn on a busy loop.
struct WholeWrite {
    std::size_t total;
    std::size_t operator()(const error_code& ec, std::size_t written) const { return ec ? 0 : total - written; }
};

struct LineSink final : detail::Sink {
    explicit LineSink(std::shared_ptr<tcp::socket> s) : socket(std::move(s)) {}
    std::shared_ptr<tcp::socket> socket;
    std::vector<asio::const_buffer> buffers;

    void write(const std::vector<SharedText>& batch, std::function<void(bool)> done) override {
        static constexpr char line_feed = '\n';
        buffers.clear();
        buffers.reserve(batch.size() * 2);
        std::size_t total = 0;
        for (const auto& text : batch) {
            buffers.push_back(asio::buffer(*text));
            buffers.push_back(asio::buffer(&line_feed, 1));
            total += text->size() + 1;
        }
        asio::async_write(*socket, buffers, WholeWrite{total}, [done = std::move(done), total](error_code ec, std::size_t n) {
            done(!ec && n == total);
        });
    }

    void finish(std::uint16_t, std::function<void()> done) override {
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
        done();
    }

    void abort() override {
        error_code ignored;
        socket->close(ignored);
    }
};

// The header of an unmasked final text frame of `size` bytes; its length.
std::size_t text_frame_header(std::size_t size, std::array<std::uint8_t, 10>& out) {
    out[0] = 0x81;
    if (size < 126) {
        out[1] = static_cast<std::uint8_t>(size);
        return 2;
    }
    if (size <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<std::uint8_t>(size >> 8);
        out[3] = static_cast<std::uint8_t>(size);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    return 10;
}

// Every message is one frame, and the messages of a batch leave in one
// gathered write, as on a line connection: the WebSocket layer would cut a
// message into frames of its write buffer's size and write each message (and
// each frame) on its own, every one a completion that waits its turn on a
// busy loop. The layer still reads, answers pings and closes; its writes take
// turns with these on the socket.
struct WebSocketSink final : detail::Sink {
    explicit WebSocketSink(std::shared_ptr<WebSocket> s) : ws(std::move(s)) {}
    std::shared_ptr<WebSocket> ws;
    std::vector<std::array<std::uint8_t, 10>> headers;
    std::vector<asio::const_buffer> buffers;

    void write(const std::vector<SharedText>& batch, std::function<void(bool)> done) override {
        headers.resize(batch.size());
        buffers.clear();
        buffers.reserve(batch.size() * 2);
        std::size_t total = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::size_t header = text_frame_header(batch[i]->size(), headers[i]);
            buffers.push_back(asio::buffer(headers[i].data(), header));
            buffers.push_back(asio::buffer(*batch[i]));
            total += header + batch[i]->size();
        }
        ws->next_layer().take_turn([this, ws = ws, total, done = std::move(done)]() mutable {
            // A close frame sent or being sent ends the messages: nothing may follow it.
            if (!ws->is_open()) {
                ws->next_layer().turn_ended();
                return done(false);
            }
            asio::async_write(ws->next_layer().next_layer(), buffers, WholeWrite{total},
                              [ws, total, done = std::move(done)](error_code ec, std::size_t n) {
                                  ws->next_layer().turn_ended();
                                  done(!ec && n == total);
                              });
        });
    }

    void finish(std::uint16_t close_code, std::function<void()> done) override {
        if (!ws->is_open()) return done();
        const websocket::close_reason reason = close_code ? websocket::close_reason(close_code) : websocket::close_reason{};
        ws->async_close(reason, [done = std::move(done)](error_code) { done(); });
    }

    void abort() override {
        error_code ignored;
        ws->next_layer().next_layer().close(ignored);
    }
};

}  // namespace

namespace {

void push_text(const detail::OutboxSenders& senders, SharedText text, bool snapshot, std::uint64_t hold) {
    senders.core->on_strand([text = std::move(text), snapshot, hold, tag = senders.tag](OutboxCore& core) mutable {
        Queued item;
        item.text = std::move(text);
        item.snapshot = snapshot;
        item.hold = hold;
        item.tag = std::move(tag);
        core.push(std::move(item));
    });
}

}  // namespace

void ConnectionOutbox::send_text(std::string text) const {
    if (senders_) push_text(*senders_, std::make_shared<const std::string>(std::move(text)), false, 0);
}

void ConnectionOutbox::send_shared(SharedText text) const {
    if (senders_ && text) push_text(*senders_, std::move(text), false, 0);
}

void ConnectionOutbox::send_snapshot(SharedText text) const {
    if (senders_ && text) push_text(*senders_, std::move(text), true, 0);
}

void ConnectionOutbox::send_held(std::string text, std::uint64_t hold) const {
    if (senders_) push_text(*senders_, std::make_shared<const std::string>(std::move(text)), false, hold);
}

void ConnectionOutbox::release(std::uint64_t hold, std::optional<std::string> instead) const {
    if (!senders_) return;
    senders_->core->on_strand([hold, instead = std::move(instead)](OutboxCore& core) mutable {
        core.release(hold, std::move(instead));
    });
}

void ConnectionOutbox::on_overflow(std::function<void(std::size_t)> report) const {
    if (!senders_) return;
    senders_->core->on_strand([report = std::move(report)](OutboxCore& core) mutable {
        if (!core.stopped) core.overflow_report = std::move(report);
    });
}

void ConnectionOutbox::when_written(std::function<void()> done) const {
    if (!senders_) {
        done();
        return;
    }
    senders_->core->on_strand([done = std::move(done)](OutboxCore& core) mutable { core.when_written(std::move(done)); });
}

bool ConnectionOutbox::closed() const { return !senders_ || senders_->core->closed; }

std::string error_message_text(std::string_view message) {
    std::string out = R"({"type":"error","message":)";
    velvary::json::write_escaped_json_string(out, message);
    out += '}';
    return out;
}

void send_error(const ConnectionOutbox& outbox, std::string_view message) {
    outbox.send_text(error_message_text(message));
}

asio::awaitable<void> WriterTask::wait() const {
    if (!core_ || core_->finished) co_return;
    auto core = core_;
    while (!core->finished) {
        error_code ec;
        co_await core->ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

bool WriterTask::finished() const { return !core_ || core_->finished; }

struct ConnectionReader::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<ReadOutcome> read() = 0;

    std::weak_ptr<OutboxCore> outbox;
    std::shared_ptr<Timers> timers;
    std::optional<std::string> failure;

    ReadOutcome fail(std::string text) {
        failure = text;
        return std::unexpected(std::move(text));
    }

    // The error of a failed read: the timeout that closed the socket, if one did.
    ReadOutcome fail_read(const error_code& ec) {
        if (timers && timers->fired) return fail(std::string(timeout_text(*timers->fired)));
        return fail(ec.message());
    }

    // Past the connection's own limit: the close alone tells the peer.
    ReadOutcome refuse_past_limit(std::size_t limit) {
        if (auto core = outbox.lock()) core->close_code = websocket::close_code::too_big;
        return fail("message too long: the limit is " + std::to_string(limit) + " bytes");
    }

    ReadOutcome refuse_too_long() {
        if (auto core = outbox.lock()) {
            detail::Queued refusal;
            refusal.text = std::make_shared<const std::string>(error_message_text(text_too_long_error));
            core->push(std::move(refusal));
            // A WebSocket peer also learns it from the close: 1009, "message too big".
            core->close_code = websocket::close_code::too_big;
        }
        return fail(std::string(text_too_long_error));
    }

    void waiting_for_message() {
        if (timers) timers->waiting_for_message();
    }
    void message_begun() {
        if (timers) timers->message_begun();
    }
};

namespace {

// Past this a buffer that held one large line is given back once it is
// mostly empty.
constexpr std::size_t kept_line_capacity = 64 * 1024;

struct LineReader final : ConnectionReader::Impl {
    std::shared_ptr<tcp::socket> socket;
    std::string pending;
    std::size_t scanned = 0;
    bool at_end = false;
    std::array<char, line_read_buffer_size> buffer{};

    // A complete line as the framing hands it on: nothing for a blank line.
    std::optional<ReadOutcome> take(std::string line) {
        if (line.size() > max_incoming_text) return refuse_too_long();
        if (!protocol::is_valid_utf8(line)) return fail("line is not valid UTF-8");
        if (is_blank_line(line)) return std::nullopt;
        return ReadOutcome(std::move(line));
    }

    std::string cut_line(std::size_t length, std::size_t consumed) {
        std::string line = pending.substr(0, length);
        pending.erase(0, consumed);
        scanned = 0;
        if (pending.capacity() > kept_line_capacity && pending.size() < pending.capacity() / 4) pending.shrink_to_fit();
        return line;
    }

    asio::awaitable<ReadOutcome> read() override {
        for (;;) {
            auto lf = pending.find('\n', scanned);
            if (lf != std::string::npos) {
                std::string line = cut_line(lf, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (auto outcome = take(std::move(line))) co_return std::move(*outcome);
                continue;
            }
            scanned = pending.size();
            // One byte of slack for a carriage return that a line feed may follow.
            if (pending.size() > max_incoming_text + 1) co_return refuse_too_long();
            if (at_end) {
                if (pending.empty()) co_return std::optional<std::string>{};
                std::string line = cut_line(pending.size(), pending.size());
                if (auto outcome = take(std::move(line))) co_return std::move(*outcome);
                co_return std::optional<std::string>{};
            }
            if (pending.empty()) {
                waiting_for_message();
            } else {
                message_begun();
            }
            error_code ec;
            std::size_t n = co_await socket->async_read_some(asio::buffer(buffer),
                                                             asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::eof && !(timers && timers->fired)) {
                at_end = true;
            } else if (ec) {
                co_return fail_read(ec);
            }
            pending.append(buffer.data(), n);
        }
    }
};

struct WebSocketReader final : ConnectionReader::Impl {
    std::shared_ptr<WebSocket> ws;
    std::optional<std::size_t> max_message;

    asio::awaitable<ReadOutcome> read() override {
        for (;;) {
            beast::flat_buffer message;
            bool first = true;
            bool text = false;
            waiting_for_message();
            do {
                error_code ec;
                co_await ws->async_read_some(message, 64 * 1024, asio::redirect_error(asio::use_awaitable, ec));
                if (timers && timers->fired) co_return fail_read(ec);
                if (ec == websocket::error::closed || ec == asio::error::eof) {
                    co_return std::optional<std::string>{};
                }
                if (ec) co_return fail_read(ec);
                if (first) {
                    text = ws->got_text();
                    first = false;
                }
                if (!text) {
                    message.consume(message.size());
                } else if (max_message && message.size() > *max_message) {
                    co_return refuse_past_limit(*max_message);
                } else if (message.size() > max_incoming_text) {
                    co_return refuse_too_long();
                }
                if (!ws->is_message_done()) message_begun();
            } while (!ws->is_message_done());
            if (text) co_return std::optional<std::string>(beast::buffers_to_string(message.data()));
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

struct Opener {
    // The same queue, its texts tagged.
    static ConnectionOutbox tagged(const ConnectionOutbox& outbox, detail::BurstTag tag) {
        if (!outbox.senders_) return outbox;
        auto owner = outbox.senders_->owner ? outbox.senders_->owner : outbox.senders_;
        return ConnectionOutbox(
            std::make_shared<detail::OutboxSenders>(std::move(owner), std::make_shared<detail::BurstTag>(std::move(tag))));
    }

    static Transport make(std::unique_ptr<ConnectionReader::Impl> reader, std::shared_ptr<OutboxCore> core) {
        reader->outbox = core;
        reader->timers = core->timers;
        Transport t{ConnectionReader(std::move(reader)),
                    ConnectionOutbox(std::make_shared<detail::OutboxSenders>(core)), WriterTask{}};
        t.writer.core_ = std::move(core);
        return t;
    }
};

ConnectionOutbox in_burst(const ConnectionOutbox& outbox, std::string kind, std::string topic, bool introduces) {
    return Opener::tagged(outbox, detail::BurstTag{std::move(kind), std::move(topic), introduces});
}

ConnectionOutbox on_topic(const ConnectionOutbox& outbox, std::string topic) {
    return Opener::tagged(outbox, detail::BurstTag{{}, std::move(topic), false});
}

namespace {

std::shared_ptr<Timers> make_timers(const asio::any_io_executor& executor, const Timeouts& timeouts,
                                    std::function<void()> close) {
    if (!timeouts.any()) return nullptr;
    return std::make_shared<Timers>(executor, timeouts, std::move(close));
}

}  // namespace

asio::awaitable<std::expected<Transport, std::string>> open_transport(tcp::socket socket, FramingProbe probe,
                                                                     TransportOptions options) {
    asio::any_io_executor executor = socket.get_executor();
    if (probe.framing == Framing::websocket) {
        auto ws = std::make_shared<WebSocket>(detail::GuardedSocket(std::move(socket)));
        // The limit is ours: the reader counts message bytes itself so that it
        // can tell the client before closing.
        ws->read_message_max(0);
        auto timers = make_timers(executor, options.timeouts, [weak = std::weak_ptr<WebSocket>(ws)] {
            error_code ignored;
            if (auto ws = weak.lock()) ws->next_layer().next_layer().close(ignored);
        });
        if (timers) timers->message_begun();
        ws->next_layer().already_read(
            {reinterpret_cast<std::uint8_t*>(probe.first_bytes.data()), probe.first_bytes.size()});
        error_code ec;
        co_await ws->async_accept(asio::buffer(probe.first_bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (timers && timers->fired) co_return std::unexpected(std::string(timeout_text(*timers->fired)));
        if (ec) co_return std::unexpected(ec.message());
        auto reader = std::make_unique<WebSocketReader>();
        reader->ws = ws;
        if (options.max_message && *options.max_message < max_incoming_text) reader->max_message = options.max_message;
        auto core = std::make_shared<OutboxCore>(executor, std::make_unique<WebSocketSink>(ws), timers,
                                                 options.max_queued_bytes);
        core->senders_on_its_thread = options.senders_on_its_thread;
        co_return Opener::make(std::move(reader), std::move(core));
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    auto timers = make_timers(executor, options.timeouts, [weak = std::weak_ptr<tcp::socket>(shared)] {
        error_code ignored;
        if (auto socket = weak.lock()) socket->close(ignored);
    });
    auto reader = std::make_unique<LineReader>();
    reader->socket = shared;
    reader->pending = std::move(probe.first_bytes);
    auto core = std::make_shared<OutboxCore>(executor, std::make_unique<LineSink>(shared), timers,
                                             options.max_queued_bytes);
    core->senders_on_its_thread = options.senders_on_its_thread;
    co_return Opener::make(std::move(reader), std::move(core));
}

}  // namespace velvary::net
