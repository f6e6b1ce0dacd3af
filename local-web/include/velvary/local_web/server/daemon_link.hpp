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

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds daemon_welcome_wait{2};
inline constexpr std::chrono::seconds daemon_reply_wait{2};
inline constexpr std::chrono::seconds connect_daemon_deadline{4};

// One open link. Reads and writes may run at the same time from one strand.
class DaemonLink {
public:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    explicit DaemonLink(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

    // One text frame; the error text when the send fails.
    boost::asio::awaitable<std::expected<void, std::string>> send(std::string text);
    // The next text frame (binary frames skipped); none once the daemon
    // closed the link, the error text of a failed read.
    boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text();
    // A close frame; failures are ignored.
    boost::asio::awaitable<void> close();
    // Drops the connection at once.
    void abort();

    // Every read and write from now on fails when not done by then.
    void expires_at(std::chrono::steady_clock::time_point deadline);
    void expires_never();

private:
    std::unique_ptr<Stream> stream_;
};

struct OpenedLink {
    std::shared_ptr<DaemonLink> link;
    protocol::PartySnapshot party;  // from the welcome
};

// {"type":"hello","role":"overlay","token":KEY}; no token for an empty key.
std::string overlay_hello_text(std::string_view key);

// Opens the link to "host:port", says the hello and waits for the welcome
// (other messages and frames are skipped). 502 when connecting or sending
// fails or the link ends first, 504 when the welcome is not there in time.
boost::asio::awaitable<std::expected<OpenedLink, unsigned>> open_daemon_socket(
    std::string daemon_addr, std::string key, std::chrono::steady_clock::duration welcome_wait = daemon_welcome_wait);

enum class DaemonReply { confirmed, closed, timed_out };

// Reads until a party_state whose snapshot passes the test; every other
// message is skipped.
boost::asio::awaitable<DaemonReply> read_daemon_reply(DaemonLink& link,
                                                      std::function<bool(const protocol::PartySnapshot&)> test,
                                                      std::chrono::steady_clock::duration wait = daemon_reply_wait);

// open_daemon_socket on the state's daemon address within 4 seconds.
boost::asio::awaitable<std::expected<OpenedLink, unsigned>> connect_daemon(AppStateHandle state);

// One leave_party for the player on a link of its own; nothing is awaited
// and failures are swallowed.
boost::asio::awaitable<void> leave_party_for_phone(AppStateHandle state, protocol::PlayerId player);

}  // namespace velvary::local_web
