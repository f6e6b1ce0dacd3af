/*
 * Speaks to the daemon over WebSocket: opening a link, greeting it, waiting for particular
 * messages under a deadline, and closing politely or at once. Most exchanges run through
 * send_and_await and await_confirmation, which read messages until a caller's pick function
 * accepts one and sort the other endings into send failure, refusal, timeout or loss.
 * SocketDaemonLink holds the stream by shared pointer, so pending reads and writes keep it alive
 * after close() takes it from the link. Opening always includes the welcome, except with
 * open_daemon_websocket. The rest builds on this: join turns per name, party snapshots and
 * leaving.
 */
#include "velvary/local_web/server/daemon_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/local_web/server/bounded_write.hpp"
#include "velvary/local_web/server/cloud_links.hpp"
#include "velvary/local_web/web_messages.hpp"
#include "velvary/net/listener.hpp"

#include <algorithm>
#include <utility>

namespace velvary::local_web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Awaits made with this return the error code as part of a tuple instead of throwing, so the
// callers here must look at it.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

// A daemon's snapshot of a large library is big; its own queue toward us is
// bounded at 64 MiB, and so is one message here.
constexpr std::size_t max_daemon_message = 64 * 1024 * 1024;

struct HostPort {
    std::string host;
    std::string port;
};

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:7000" gives host
// "::1" and port "7000". An empty host or port, as in ":7000" or "host:", is refused; whether the
// port makes sense is left to the resolver.
std::optional<HostPort> split_address(std::string_view addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == addr.size()) return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

// 504 stands for the stream's own timer running out and 502 for other failures, as in a web
// gateway.
unsigned status_of(const boost::system::error_code& ec) { return ec == beast::error::timeout ? 504 : 502; }

constexpr std::string_view link_closed = "the link was closed";

// The rest of a polite close, on a task that owns the connection: the close
// frame, the daemon's answer for a short while, then the connection dropped.
// Whoever handed it over has long gone on.
asio::awaitable<void> finish_close(std::shared_ptr<SocketDaemonLink::Stream> stream) {
    // The callback of an abandoned read would reach the link that is gone.
    stream->control_callback();
    auto& tcp_layer = beast::get_lowest_layer(*stream);
    // One timer for the whole closing handshake, so a daemon that never answers cannot keep this
    // task and its connection alive.
    tcp_layer.expires_after(daemon_close_wait);
    // A close frame with an empty body: no code, no reason.
    auto [ec] = co_await stream->async_close(websocket::close_reason{}, use);
    (void)ec;
    // The socket is closed whatever the handshake came to, which is why its error is not looked
    // at.
    boost::system::error_code ignored;
    tcp_layer.socket().close(ignored);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> SocketDaemonLink::send(std::string text) {
    if (!stream_) co_return std::unexpected(std::string(link_closed));
    // A daemon that stops reading fails the send at its bound (the relay
    // reads while it sends, so the bound is a timer of its own).
    auto until = Clock::now() + daemon_send_wait;
    // The earlier bound wins: a deadline set on the link for the whole exchange also cuts a send
    // that has time left of its own.
    if (deadline_ && *deadline_ < until) until = *deadline_;
    const auto stream = stream_;  // a close meanwhile leaves it to this write
    auto written = co_await write_text_within(*stream, text, until);
    if (written) co_return std::expected<void, std::string>{};
    if (written.error().expired) co_return std::unexpected(std::string("the daemon took nothing more within the send's bound"));
    co_return std::unexpected(std::move(written.error().text));
}

// Three outcomes: a text, an empty optional when the daemon closed or ended the connection, and an
// error text for the rest. Binary frames are skipped.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> SocketDaemonLink::read_text() {
    if (!stream_) co_return std::unexpected(std::string(link_closed));
    // A close while the read is pending takes the link's stream away, not
    // this one's; whatever frame ends the read then, the link is closed.
    const auto stream = stream_;
    for (;;) {
        // Made anew for each turn, so the bytes of a skipped binary frame do not end up in front
        // of the next text.
        beast::flat_buffer buffer;
        auto [ec, n] = co_await stream->async_read(buffer, use);
        (void)n;
        // Tested before the read's own result: once close() has taken the stream, even a complete
        // frame is reported as a closed link.
        if (!stream_) co_return std::unexpected(std::string(link_closed));
        if (ec == websocket::error::closed || ec == asio::error::eof) co_return std::optional<std::string>{};
        if (ec) co_return std::unexpected(ec.message());
        if (!stream->got_text()) continue;
        co_return std::optional<std::string>(beast::buffers_to_string(buffer.data()));
    }
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> SocketDaemonLink::read_text_only() {
    // The stream answers pings itself and reads on; a ping or pong ends this
    // read by dropping the connection, which the caller abandons anyway.
    if (!stream_) co_return std::unexpected(std::string(link_closed));
    const auto stream = stream_;  // as in read_text
    // Cleared for each read; the callback sets it so that the failed read below can be told from
    // an ordinary loss.
    control_frame_ = false;
    stream->control_callback([this](websocket::frame_type kind, beast::string_view) {
        // A close frame is left to the read, which reports it as the clean end.
        if (kind == websocket::frame_type::close) return;
        control_frame_ = true;
        // Closing the socket is what makes the pending read return.
        abort();
    });
    beast::flat_buffer buffer;
    auto [ec, n] = co_await stream->async_read(buffer, use);
    (void)n;
    if (!stream_) co_return std::unexpected(std::string(link_closed));
    // Taken off again because it refers to this link and would make a later read_text drop the
    // connection on a ping.
    stream->control_callback();
    if (control_frame_) co_return std::unexpected(std::string("a ping or pong frame"));
    if (ec == websocket::error::closed || ec == asio::error::eof) co_return std::optional<std::string>{};
    if (ec) co_return std::unexpected(ec.message());
    if (!stream->got_text()) co_return std::unexpected(std::string("a binary frame"));
    co_return std::optional<std::string>(beast::buffers_to_string(buffer.data()));
}

// Closes without keeping the caller waiting. Afterwards stream_ is null: sends and reads report a
// closed link, and a second close does nothing.
asio::awaitable<void> SocketDaemonLink::close() {
    if (!stream_) co_return;
    // No close frame can be sent on a stream that is not open, so only the socket is dropped.
    if (!stream_->is_open()) {
        abort();
        co_return;
    }
    // The caller answers from what its exchange got; the close frame and the
    // short wait for the daemon's answer run after, on a task of their own
    // with no part in the caller's cancellation. It ends with the runtime.
    deadline_.reset();
    // A read still pending must not reach this link through its callback
    // once the link is closed.
    stream_->control_callback();
    // Fetched first, since the exchange in the next line leaves stream_ empty.
    auto executor = stream_->get_executor();
    asio::co_spawn(executor, finish_close(std::exchange(stream_, nullptr)), asio::detached);
}

// Drops the connection at once and may be called repeatedly. Unlike close() it keeps stream_, so
// pending and later operations fail with the socket's error.
void SocketDaemonLink::abort() {
    if (!stream_) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
}

void SocketDaemonLink::expires_at(Clock::time_point deadline) {
    if (!stream_) return;
    // Kept besides the stream's own timer because send() works with a separate bound and compares
    // it with this one.
    deadline_ = deadline;
    beast::get_lowest_layer(*stream_).expires_at(deadline);
}

// Lifts both halves of a deadline, the copy that send() consults and the stream's timer.
// Forgetting either would cut off later, unrelated exchanges.
void SocketDaemonLink::expires_never() {
    if (!stream_) return;
    deadline_.reset();
    beast::get_lowest_layer(*stream_).expires_never();
}

// Skips texts that do not parse as a server message, so an unknown message does not end the link.
// The error holds a text after a failure and is empty after a clean end.
asio::awaitable<std::expected<std::shared_ptr<const protocol::ServerMessage>, std::optional<std::string>>>
DaemonLink::read_message() {
    for (;;) {
        auto text = co_await read_text();
        if (!text) co_return std::unexpected(std::optional<std::string>(std::move(text.error())));
        if (!*text) co_return std::unexpected(std::optional<std::string>());
        auto message = parse_server_message(**text);
        if (!message) continue;
        co_return std::make_shared<const protocol::ServerMessage>(std::move(*message));
    }
}

namespace {

protocol::ClientMessage overlay_hello(std::string_view key) {
    protocol::client::Hello hello;
    hello.role = protocol::ClientRole::overlay;
    // Without a key the token is left out altogether instead of being sent as an empty string.
    if (!key.empty()) hello.token = std::string(key);
    return protocol::ClientMessage{std::move(hello)};
}

}  // namespace

std::string logged_player_id(const protocol::PlayerId& id) { return "PlayerId(" + id.to_string() + ")"; }

std::string overlay_hello_text(std::string_view key) { return protocol::client_message_to_json(overlay_hello(key)); }

// Connects and shakes hands but sends no hello; callers follow up with greet_daemon. The deadline
// is a point in time shared by the TCP connect and the handshake, so time spent on the first is
// missing from the second.
asio::awaitable<std::expected<std::shared_ptr<DaemonLink>, OpenFailure>> open_daemon_websocket(
    std::string daemon_addr, std::optional<Clock::time_point> deadline) {
    auto address = split_address(daemon_addr);
    if (!address) co_return std::unexpected(OpenFailure{502, "not a host:port address"});
    auto executor = co_await asio::this_coro::executor;
    auto stream = std::make_unique<SocketDaemonLink::Stream>(executor);
    auto& tcp_layer = beast::get_lowest_layer(*stream);
    if (deadline) tcp_layer.expires_at(*deadline);

    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(address->host, address->port, use);
    if (resolve_ec) co_return std::unexpected(OpenFailure{502, resolve_ec.message()});
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use);
    (void)endpoint;
    if (connect_ec) co_return std::unexpected(OpenFailure{status_of(connect_ec), connect_ec.message()});
    // The messages are mostly small and answered one by one, so they go out at once instead of
    // being gathered by the kernel.
    tcp_layer.socket().set_option(tcp::no_delay(true));
    // Keeps the socket from being inherited by programs this process starts, which would hold the
    // connection open.
    net::set_close_on_exec(tcp_layer.socket());

    // Set before the handshake, so the limit already applies to the first message.
    stream->read_message_max(max_daemon_message);
    auto [handshake_ec] = co_await stream->async_handshake(address->host + ":" + address->port, "/", use);
    if (handshake_ec) co_return std::unexpected(OpenFailure{status_of(handshake_ec), handshake_ec.message()});
    // The deadline was for opening only; left in place, it would later cut a healthy link.
    if (deadline) tcp_layer.expires_never();
    co_return std::shared_ptr<DaemonLink>(std::make_shared<SocketDaemonLink>(std::move(stream)));
}

namespace {

// Two limits meet here: welcome_wait covers the wait for the welcome alone, while overall, if
// given, covers connect, hello and welcome together.
asio::awaitable<std::expected<OpenedLink, unsigned>> open_link(std::string daemon_addr, std::string key,
                                                               Clock::duration welcome_wait,
                                                               std::optional<Clock::time_point> overall) {
    auto opened = co_await open_daemon_websocket(daemon_addr, overall);
    if (!opened) co_return std::unexpected(opened.error().status);
    auto link = std::move(*opened);
    // Set again because opening lifted it; the hello's send reads it from the link.
    if (overall) link->expires_at(*overall);
    AwaitRules rules;
    rules.wait = welcome_wait;
    rules.not_after = overall;
    auto welcome = co_await greet_daemon(*link, std::move(key), rules);
    if (welcome) co_return OpenedLink{std::move(link), std::move(welcome->party)};
    link->abort();
    switch (welcome.error().end) {
        // A send can fail because the overall time ran out or because the link broke; the clock
        // decides between 504 and 502.
        case ExchangeEnd::send_failed: co_return std::unexpected(overall && Clock::now() >= *overall ? 504u : 502u);
        case ExchangeEnd::timed_out: co_return std::unexpected(504u);
        default: co_return std::unexpected(502u);
    }
}

}  // namespace

asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_socket(std::string daemon_addr, std::string key,
                                                                        Clock::duration welcome_wait) {
    co_return co_await open_link(std::move(daemon_addr), std::move(key), welcome_wait, std::nullopt);
}

namespace {

// The next message as the rules read it; the way the wait ends otherwise.
asio::awaitable<std::expected<std::shared_ptr<const protocol::ServerMessage>, ExchangeEnd>> next_message(
    DaemonLink& link, const AwaitRules& rules) {
    // With neither rule set, the link's ordinary reading is enough, as it already skips binary
    // frames and unreadable texts.
    if (!rules.text_only && !rules.unreadable_ends) {
        auto message = co_await link.read_message();
        if (!message) co_return std::unexpected(ExchangeEnd::lost);
        co_return std::move(*message);
    }
    for (;;) {
        std::expected<std::optional<std::string>, std::string> text;
        if (rules.text_only) {
            text = co_await link.read_text_only();
        } else {
            text = co_await link.read_text();
        }
        if (!text || !*text) co_return std::unexpected(ExchangeEnd::lost);
        auto message = parse_server_message(**text);
        if (!message) {
            // Stays separate from a loss, so the caller can tell a daemon that talks oddly from
            // one that is gone.
            if (rules.unreadable_ends) co_return std::unexpected(ExchangeEnd::unreadable);
            continue;
        }
        co_return std::make_shared<const protocol::ServerMessage>(std::move(*message));
    }
}

}  // namespace

// Reads until pick accepts a message, which pick has to copy out itself if it wants to keep it.
// Messages that pick turns down are used up and not offered again.
asio::awaitable<std::expected<void, ExchangeFailure>> await_confirmation(DaemonLink& link, MessagePick pick,
                                                                         AwaitRules rules) {
    std::optional<Clock::time_point> deadline = rules.not_after;
    // Takes the earlier of the two limits: with a wait of 4 seconds and not_after 3 seconds away,
    // the deadline is 3 seconds away.
    if (rules.wait && (!deadline || Clock::now() + *rules.wait < *deadline)) deadline = Clock::now() + *rules.wait;
    // Set once for the whole loop, so a daemon that keeps sending other messages cannot stretch
    // the wait.
    if (deadline) link.expires_at(*deadline);
    const auto ended = [&](ExchangeEnd end, std::string refusal = {}) {
        // Lifts the deadline on the way out, including one the caller had set on the link before.
        // Without a limit in the rules, the link's timer is left alone.
        if (deadline) link.expires_never();
        return std::unexpected(ExchangeFailure{end, std::move(refusal)});
    };
    for (;;) {
        auto message = co_await next_message(link, rules);
        if (!message) {
            // A read cut by the deadline is a timeout; anything else lost the link.
            const bool late = deadline && Clock::now() >= *deadline;
            // The stream reports an expired timer as a failed read, hence the look at the clock.
            // An unreadable message remains one even if it came late.
            co_return ended(late && message.error() == ExchangeEnd::lost ? ExchangeEnd::timed_out : message.error());
        }
        // Where refusals do not end the wait, the error message goes on to pick like the others.
        if (auto* refused = std::get_if<protocol::server::Error>(&**message); refused && rules.refusals_end) {
            co_return ended(ExchangeEnd::refused, refused->message);
        }
        if (pick(**message)) {
            if (deadline) link.expires_never();
            co_return std::expected<void, ExchangeFailure>{};
        }
    }
}

// Sends all messages in order before reading; replies that come meanwhile wait in the connection.
// The rules' wait starts only after the last send, and the first failed send ends the exchange.
asio::awaitable<std::expected<void, ExchangeFailure>> send_and_await(
    DaemonLink& link, const std::vector<protocol::ClientMessage>& messages, MessagePick pick, AwaitRules rules) {
    for (const auto& message : messages) {
        // Written before the await: g++ 12 destroys temporaries of an awaited expression twice.
        std::string text = protocol::client_message_to_json(message);
        auto sent = co_await link.send(std::move(text));
        if (!sent) co_return std::unexpected(ExchangeFailure{ExchangeEnd::send_failed, {}});
    }
    co_return co_await await_confirmation(link, std::move(pick), rules);
}

asio::awaitable<std::expected<void, ExchangeFailure>> send_and_await(DaemonLink& link,
                                                                     const protocol::ClientMessage& message,
                                                                     MessagePick pick, AwaitRules rules) {
    // A named local, because the other overload takes the list by reference and needs it to last
    // through the await.
    const std::vector<protocol::ClientMessage> messages{message};
    co_return co_await send_and_await(link, messages, std::move(pick), rules);
}

// Sends the hello and returns the first welcome. Party broadcasts or errors that arrive ahead of
// it are passed over.
asio::awaitable<std::expected<protocol::server::Welcome, ExchangeFailure>> greet_daemon(DaemonLink& link,
                                                                                         std::string key,
                                                                                         AwaitRules rules) {
    const protocol::ClientMessage hello = overlay_hello(key);
    std::optional<protocol::server::Welcome> welcome;
    // Overrides what the caller's rules say: an error message does not end the greeting, only the
    // welcome, a loss or the time limit does.
    rules.refusals_end = false;
    auto done = co_await send_and_await(
        link, hello,
        [&](const protocol::ServerMessage& message) {
            auto* seen = std::get_if<protocol::server::Welcome>(&message);
            if (seen) welcome = *seen;
            return seen != nullptr;
        },
        rules);
    if (!done) co_return std::unexpected(std::move(done.error()));
    // Surely filled, since the exchange succeeds only after pick has stored a welcome.
    co_return std::move(*welcome);
}

// A simpler front for callers who only need to know whether time ran out; all other endings count
// as a lost link. Error messages from the daemon do not end this wait.
asio::awaitable<std::expected<void, LinkFailure>> await_daemon_message(
    DaemonLink& link, std::function<bool(const protocol::ServerMessage&)> pick, Clock::duration wait) {
    AwaitRules rules;
    rules.wait = wait;
    rules.refusals_end = false;
    auto done = co_await await_confirmation(link, std::move(pick), rules);
    if (done) co_return std::expected<void, LinkFailure>{};
    co_return std::unexpected(done.error().end == ExchangeEnd::timed_out ? LinkFailure::TimedOut : LinkFailure::Lost);
}

// Only waits: the hello must already have been sent on this link.
asio::awaitable<std::expected<protocol::PartySnapshot, LinkFailure>> await_welcome(DaemonLink& link,
                                                                                   Clock::duration wait) {
    protocol::PartySnapshot party;
    auto done = co_await await_daemon_message(
        link,
        [&](const protocol::ServerMessage& message) {
            auto* welcome = std::get_if<protocol::server::Welcome>(&message);
            if (!welcome) return false;
            party = welcome->party;
            return true;
        },
        wait);
    if (!done) co_return std::unexpected(done.error());
    co_return party;
}

// Goes by the party's order: with A and B known and a party of A, C and D, the answer is C.
std::optional<protocol::PlayerId> new_player_in(const protocol::PartySnapshot& party,
                                                const std::vector<protocol::PlayerId>& known) {
    for (const auto& player : party.players) {
        if (std::find(known.begin(), known.end(), player.id) == known.end()) return player.id;
    }
    return std::nullopt;
}

// Party states without a newcomer are passed over. The list of known players has to be taken
// before the join is sent, or the new player would already be in it.
asio::awaitable<std::expected<protocol::PlayerId, LinkFailure>> await_new_player(DaemonLink& link,
                                                                                 std::vector<protocol::PlayerId> known,
                                                                                 Clock::duration wait) {
    std::optional<protocol::PlayerId> found;
    auto done = co_await await_daemon_message(
        link,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            if (!state) return false;
            found = new_player_in(state->party, known);
            return found.has_value();
        },
        wait);
    if (!done) co_return std::unexpected(done.error());
    co_return *found;
}

// One name's turn: a channel holding at most one token. Taking the turn is
// putting the token in (waiting while another join holds it), giving it
// back is taking the token out. `users` is counted under the web state's
// lock, so the gate leaves the state with its last user.
class JoinNameGate {
public:
    // Room for one token: a second async_send stays pending until the holder takes the first one
    // out.
    explicit JoinNameGate(const asio::any_io_executor& executor) : turn(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> turn;
    std::size_t users = 0;
};

// The moved-from turn is left without a gate, so its destructor gives nothing back.
JoinNameTurn::JoinNameTurn(JoinNameTurn&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      state_(std::move(other.state_)),
      name_(std::move(other.name_)),
      gate_(std::move(other.gate_)) {}

JoinNameTurn& JoinNameTurn::operator=(JoinNameTurn&& other) noexcept {
    if (this != &other) {
        // A turn already held is given back first; overwriting it would leave its token in the
        // channel and block that name.
        release();
        held_ = std::exchange(other.held_, false);
        state_ = std::move(other.state_);
        name_ = std::move(other.name_);
        gate_ = std::move(other.gate_);
    }
    return *this;
}

JoinNameTurn::~JoinNameTurn() { release(); }

// Gives the token back if this turn has it, then counts the user out. A turn without a gate does
// nothing, so it may run more than once.
void JoinNameTurn::release() {
    if (!gate_) return;
    // Only the holder may take a token out. A turn dropped while still waiting would otherwise
    // remove the token of the join that has it.
    if (held_) (void)gate_->turn.try_receive([](boost::system::error_code) {});
    held_ = false;
    auto gate = std::move(gate_);
    auto state = std::move(state_);
    if (!state) return;
    state->with([&](AppState& s) {
        // With two joins on one name, users is 2: the first release leaves 1 and the gate stays
        // for the other, the second reaches 0 and removes it.
        if (--gate->users != 0) return;
        // Compares the gate itself and not just the name, so a different gate stored under the
        // same name is left alone.
        if (auto at = s.join_gates.find(name_); at != s.join_gates.end() && at->second == gate) s.join_gates.erase(at);
    });
}

// Waits until no other join with this name is under way. The turn lasts as long as the returned
// object.
asio::awaitable<JoinNameTurn> take_join_turn(AppStateHandle state, std::string name) {
    const auto executor = co_await asio::this_coro::executor;
    JoinNameTurn turn;
    // Looking the gate up and counting this user happen in one locked step, so the last user
    // before it cannot remove the gate in between.
    turn.gate_ = state->with([&](AppState& s) {
        auto& gate = s.join_gates[name];
        if (!gate) gate = std::make_shared<JoinNameGate>(executor);
        ++gate->users;
        return gate;
    });
    // State and name are filled in before the wait, because a destructor that runs during it needs
    // them to count the user out.
    turn.state_ = state;
    turn.name_ = std::move(name);
    // A dropped request stops waiting here; the turn's destructor counts it out.
    co_await turn.gate_->turn.async_send(boost::system::error_code{}, asio::use_awaitable);
    // Set only once the token is really in, so release() knows whether there is one to take back.
    turn.held_ = true;
    co_return turn;
}

bool profile_applied(const protocol::PartySnapshot& party, const protocol::PlayerId& player, std::string_view name,
                     std::string_view avatar, std::string_view skin_color) {
    for (const auto& p : party.players) {
        if (p.id != player) continue;
        // A missing avatar equals an empty one, but a missing skin color matches nothing, not even
        // an empty text.
        return p.name == name && p.avatar.value_or("") == avatar && p.skin_color && *p.skin_color == skin_color;
    }
    return false;
}

// Judges only party states that arrive from now on. The pick function refers to this coroutine's
// own parameters, which live until the awaited call is done.
asio::awaitable<std::expected<void, LinkFailure>> await_profile_applied(DaemonLink& link, protocol::PlayerId player,
                                                                        std::string name, std::string avatar,
                                                                        std::string skin_color, Clock::duration wait) {
    co_return co_await await_daemon_message(
        link,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            return state && profile_applied(state->party, player, name, avatar, skin_color);
        },
        wait);
}

asio::awaitable<std::expected<void, LinkFailure>> await_phones_echo(DaemonLink& link,
                                                                    std::vector<protocol::PlayerId> phones,
                                                                    Clock::duration wait) {
    co_return co_await await_daemon_message(
        link,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            // The whole list has to be equal; a state that merely contains the wanted phones does
            // not end the wait.
            return state && state->party.phones == phones;
        },
        wait);
}

DaemonTarget daemon_target(SharedAppState& state) {
    // Address and key are read in one locked step, so they belong together even if the settings
    // change.
    return state.with([](AppState& s) { return DaemonTarget{s.daemon_addr, s.overlay_key}; });
}

asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_link(DaemonTarget target) {
    co_return co_await open_link(std::move(target.addr), std::move(target.key), daemon_welcome_wait, std::nullopt);
}

asio::awaitable<std::expected<OpenedLink, unsigned>> connect_daemon(AppStateHandle state) {
    DaemonTarget target = daemon_target(*state);
    // Fixed before the connection starts, so connecting, hello and welcome share one span of time.
    const auto deadline = Clock::now() + connect_daemon_deadline;
    co_return co_await open_link(std::move(target.addr), std::move(target.key), daemon_welcome_wait, deadline);
}

// Fetches the party over a link of its own that lives just for this call. A failure of whatever
// kind comes back empty, without a reason.
asio::awaitable<std::optional<PartyFetch>> fetch_party_snapshot(AppStateHandle state) {
    auto target = state->with([](AppState& s) { return std::pair{s.daemon_addr, s.overlay_key}; });
    // Three seconds for connecting and the handshake; the welcome then has daemon_reply_wait to
    // itself.
    auto opened = co_await open_daemon_websocket(target.first, Clock::now() + std::chrono::seconds(3));
    if (!opened) co_return std::nullopt;
    DaemonLink& link = **opened;
    AwaitRules rules;
    rules.wait = daemon_reply_wait;
    auto welcome = co_await greet_daemon(link, target.second, rules);
    // Dropped before the result is looked at, so both ways out leave no open link behind; the
    // welcome is already a copy.
    link.abort();
    if (!welcome) co_return std::nullopt;
    PartyFetch fetched{std::move(welcome->party), {}, std::move(welcome->store_agent)};
    // The state is entered a second time, after the network work, so its lock is not held while
    // waiting on the daemon.
    fetched.seats = state->with([&](AppState& s) { return cloud_seats(fetched.party.seats, s); });
    co_return fetched;
}

// Best effort: if the daemon cannot be reached or the send fails, the caller is not told and the
// player may still be in the party.
asio::awaitable<void> leave_party_for_phone(AppStateHandle state, protocol::PlayerId player) {
    auto opened = co_await connect_daemon(std::move(state));
    if (!opened) co_return;
    auto& link = *opened->link;
    // Opening the link lifted its deadline, so a new one is set to bound the send.
    link.expires_at(Clock::now() + daemon_reply_wait);
    // Built outside the co_await: g++ 12 mishandles temporaries inside one.
    std::string text = protocol::client_message_to_json(protocol::client::LeaveParty{player});
    auto sent = co_await link.send(std::move(text));
    if (sent) {
        // The close frame follows the leave message in order, so the daemon gets to read the
        // message before the connection ends.
        co_await link.close();
    } else {
        link.abort();
    }
}

}  // namespace velvary::local_web
