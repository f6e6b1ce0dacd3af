#pragma once
// The web server's WebSocket links to the daemon's own game-protocol port.
// Every link says the overlay hello with the overlay key, so the daemon
// knows it for its own web server, and waits a bounded time for the welcome.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/local_web/cloud_records.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds daemon_welcome_wait{2};
inline constexpr std::chrono::seconds daemon_reply_wait{2};
inline constexpr std::chrono::seconds connect_daemon_deadline{4};
// How long one send may take when the link has no deadline of its own (and
// never past one that is set): like every wait for the daemon, 2 seconds. A
// daemon that stops reading fails the send instead of holding its caller.
inline constexpr std::chrono::seconds daemon_send_wait{2};
// How long a close waits for the daemon's own close frame before it drops
// the connection: the daemon has what was sent either way. That wait runs
// after the caller has gone on, never inside a request's limit.
inline constexpr std::chrono::milliseconds daemon_close_wait{500};

// One open link to the daemon: a WebSocket of its own, used by one exchange
// only. Reads and writes may run at the same time from one strand.
class DaemonLink {
public:
    virtual ~DaemonLink() = default;

    // One text frame, written within daemon_send_wait (or by the deadline
    // set with expires_at, when that comes first); the error text when the
    // send fails or runs out of time, which leaves the link unusable.
    virtual boost::asio::awaitable<std::expected<void, std::string>> send(std::string text) = 0;
    // The next text frame (binary frames skipped); none once the daemon
    // closed the link, the error text of a failed read.
    virtual boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text() = 0;
    // The next frame that reads as a server message (other text skipped);
    // none once the daemon closed the link, the error text of a failed read.
    virtual boost::asio::awaitable<
        std::expected<std::shared_ptr<const protocol::ServerMessage>, std::optional<std::string>>>
    read_message();
    // The next text frame, for the waits that end on any other frame: a
    // binary, ping or pong frame fails the read (and leaves the link unusable).
    virtual boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text_only() = 0;
    // Ends the link politely and returns at once: the link's connection
    // goes to a task of its own on the link's executor, which sends a close
    // frame with no code and no reason, waits at most daemon_close_wait for
    // the daemon's answer and drops the connection. Its outcome is ignored,
    // so a daemon that never answers costs the caller nothing; the task ends
    // with its runtime at the latest. The link is unusable afterwards. A
    // read or write still pending keeps the connection until it ends, and a
    // read then reports the link closed, whatever frame ended it.
    virtual boost::asio::awaitable<void> close() = 0;
    // Drops the connection at once (nothing more once the link was closed).
    virtual void abort() = 0;

    // Every read and write from now on fails when not done by then.
    virtual void expires_at(std::chrono::steady_clock::time_point deadline) = 0;
    virtual void expires_never() = 0;
};

// A WebSocket link of its own.
class SocketDaemonLink final : public DaemonLink {
public:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    explicit SocketDaemonLink(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<std::expected<void, std::string>> send(std::string text) override;
    boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text() override;
    boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text_only() override;
    boost::asio::awaitable<void> close() override;
    void abort() override;
    void expires_at(std::chrono::steady_clock::time_point deadline) override;
    void expires_never() override;

private:
    // Shared with each read or write while it is pending and with the task
    // that finishes a close: the connection outlives every operation on it.
    // None here once close() handed it over.
    std::shared_ptr<Stream> stream_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool control_frame_ = false;
};

// The hello of a link without an overlay key; with one the key rides along
// as `token` (overlay_hello_text).
inline constexpr std::string_view OVERLAY_HELLO = R"({"type":"hello","role":"overlay"})";

// How a wait on a link ends without its message: the daemon closed it, the
// stream ended or a read failed (Lost), or the deadline passed (TimedOut).
enum class LinkFailure { Lost, TimedOut };

// 502 for a lost link, 504 for a wait that ran out.
constexpr unsigned link_failure_status(LinkFailure failure) { return failure == LinkFailure::Lost ? 502 : 504; }

struct OpenedLink {
    std::shared_ptr<DaemonLink> link;
    protocol::PartySnapshot party;  // from the welcome
};

// A player id as the web server's log events record it: PlayerId(<uuid>),
// the hyphenated lower-case text in parentheses.
std::string logged_player_id(const protocol::PlayerId& id);

// {"type":"hello","role":"overlay","token":KEY}; no token for an empty key.
std::string overlay_hello_text(std::string_view key);

// Why a link could not be opened: 502, or 504 when the deadline passed
// first, with the client's own description.
struct OpenFailure {
    unsigned status = 502;
    std::string text;
};

// The TCP connection and the WebSocket opening handshake to "host:port",
// nothing said yet.
boost::asio::awaitable<std::expected<std::shared_ptr<DaemonLink>, OpenFailure>> open_daemon_websocket(
    std::string daemon_addr, std::optional<std::chrono::steady_clock::time_point> deadline);

// Opens the link to "host:port", says the hello and waits for the welcome
// (other messages and frames are skipped). 502 when connecting or sending
// fails or the link ends first, 504 when the welcome is not there in time.
boost::asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_socket(
    std::string daemon_addr, std::string key, std::chrono::steady_clock::duration welcome_wait = daemon_welcome_wait);

// How an exchange's wait ended without its confirmation.
enum class ExchangeEnd {
    send_failed,  // a message could not be sent
    lost,         // the daemon closed the link, the stream ended or a read failed
    timed_out,    // the wait's deadline passed first
    refused,      // the daemon answered with an error, its text in `refusal`
    unreadable,   // text that is not a server message, where that ends the wait
};
struct ExchangeFailure {
    ExchangeEnd end = ExchangeEnd::lost;
    std::string refusal;
};

// What ends a wait besides its confirmation.
struct AwaitRules {
    // A deadline this long after the send; none leaves the bound to the caller.
    std::optional<std::chrono::steady_clock::duration> wait;
    // And never later than this.
    std::optional<std::chrono::steady_clock::time_point> not_after;
    // The daemon's error message ends the wait; else it is offered to `pick`.
    bool refusals_end = true;
    // Text that is not a server message ends the wait; else it is skipped.
    bool unreadable_ends = false;
    // Any frame but text (binary, ping, pong) ends the wait as lost.
    bool text_only = false;
};

using MessagePick = std::function<bool(const protocol::ServerMessage&)>;

// Reads until `pick` takes a message (true) or the rules end the wait. The
// link stays open either way; a deadline of the rules is lifted again.
boost::asio::awaitable<std::expected<void, ExchangeFailure>> await_confirmation(DaemonLink& link, MessagePick pick,
                                                                                AwaitRules rules);

// Every exchange with the daemon: sends the messages in order, then
// await_confirmation. The messages are the caller's until it returns.
boost::asio::awaitable<std::expected<void, ExchangeFailure>> send_and_await(
    DaemonLink& link, const std::vector<protocol::ClientMessage>& messages, MessagePick pick, AwaitRules rules);
boost::asio::awaitable<std::expected<void, ExchangeFailure>> send_and_await(DaemonLink& link,
                                                                            const protocol::ClientMessage& message,
                                                                            MessagePick pick, AwaitRules rules);

// Says the overlay hello (overlay_hello_text) on a link just opened and waits
// for the welcome, every other message skipped, under the rules' deadline.
boost::asio::awaitable<std::expected<protocol::server::Welcome, ExchangeFailure>> greet_daemon(
    DaemonLink& link, std::string key, AwaitRules rules);

// await_confirmation with the daemon's errors skipped like any other message
// and a deadline `wait` from now; the link stays open on success.
boost::asio::awaitable<std::expected<void, LinkFailure>> await_daemon_message(
    DaemonLink& link, std::function<bool(const protocol::ServerMessage&)> pick,
    std::chrono::steady_clock::duration wait = daemon_reply_wait);

// The welcome's snapshot.
boost::asio::awaitable<std::expected<protocol::PartySnapshot, LinkFailure>> await_welcome(
    DaemonLink& link, std::chrono::steady_clock::duration wait = daemon_welcome_wait);

// The first player of a party_state that is not among the known ids (the
// first listed player when none are known).
std::optional<protocol::PlayerId> new_player_in(const protocol::PartySnapshot& party,
                                                const std::vector<protocol::PlayerId>& known);
boost::asio::awaitable<std::expected<protocol::PlayerId, LinkFailure>> await_new_player(
    DaemonLink& link, std::vector<protocol::PlayerId> known, std::chrono::steady_clock::duration wait = daemon_reply_wait);

// Holds the turn of one name's joins, from before the link's welcome until
// the join's new player is known: a join that comes later sees the earlier
// one's player in its own welcome, so two profiles named alike never take
// each other's players. Released when destroyed.
class JoinNameTurn {
public:
    JoinNameTurn() = default;
    JoinNameTurn(JoinNameTurn&& other) noexcept;
    JoinNameTurn& operator=(JoinNameTurn&& other) noexcept;
    ~JoinNameTurn();
    void release();

private:
    bool held_ = false;
    friend boost::asio::awaitable<JoinNameTurn> take_join_turn(AppStateHandle state, std::string name);
    AppStateHandle state_;
    std::string name_;
    std::shared_ptr<JoinNameGate> gate_;
};

// Waits for the turn of joins named `name`. Neither the web state's lock
// nor any other is held while it waits.
boost::asio::awaitable<JoinNameTurn> take_join_turn(AppStateHandle state, std::string name);

// The player shows the name, avatar (absent counts as "") and skin colour
// (which must be present); byte for byte.
bool profile_applied(const protocol::PartySnapshot& party, const protocol::PlayerId& player, std::string_view name,
                     std::string_view avatar, std::string_view skin_color);
boost::asio::awaitable<std::expected<void, LinkFailure>> await_profile_applied(
    DaemonLink& link, protocol::PlayerId player, std::string name, std::string avatar, std::string skin_color,
    std::chrono::steady_clock::duration wait = daemon_reply_wait);

// A party_state whose phones list is exactly this one, in this order.
boost::asio::awaitable<std::expected<void, LinkFailure>> await_phones_echo(
    DaemonLink& link, std::vector<protocol::PlayerId> phones, std::chrono::steady_clock::duration wait = daemon_reply_wait);

// The daemon address and overlay key, copied under the lock.
struct DaemonTarget {
    std::string addr;
    std::string key;
};
DaemonTarget daemon_target(SharedAppState& state);

// A link of the exchange's own: open_daemon_socket with its welcome wait,
// no overall deadline (the caller bounds the exchange).
boost::asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_link(DaemonTarget target);

// open_daemon_socket on the state's daemon address within 4 seconds.
boost::asio::awaitable<std::expected<OpenedLink, unsigned>> connect_daemon(AppStateHandle state);

// The party as one link's welcome shows it, for the cloud side: the link
// must be up within 3 seconds and the welcome there 2 seconds after the
// hello; the link is dropped without a close frame. Any failure gives none.
struct PartyFetch {
    protocol::PartySnapshot party;
    std::vector<CloudSeat> seats;  // with the state's link revisions
    std::optional<std::string> store_agent;
};
boost::asio::awaitable<std::optional<PartyFetch>> fetch_party_snapshot(AppStateHandle state);

// One leave_party for the player on a link of its own; nothing is awaited
// and failures are swallowed.
boost::asio::awaitable<void> leave_party_for_phone(AppStateHandle state, protocol::PlayerId player);

}  // namespace velvary::local_web
