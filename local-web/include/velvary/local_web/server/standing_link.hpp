#pragma once
// The web server's one standing link to the daemon: the overlay hello with
// the overlay key once, then every message the daemon broadcasts. It keeps
// the last party snapshot, so reads of the party take no exchange, and hands
// every message to the sessions open on it, so any number of exchanges send
// on the one link and each waits for its own confirmation. A lost link is
// opened again a second later.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds standing_link_retry_pause{1};
// Messages one session may hold unread before it counts as lost.
inline constexpr std::size_t session_queue_limit = 4096;
// Texts waiting to be written toward the daemon.
inline constexpr std::size_t standing_send_limit = 65536;

struct KeptParty {
    std::shared_ptr<const protocol::PartySnapshot> party;
    std::optional<std::string> store_agent;  // from the welcome
};

class StandingLink;

// What the link hands to its sessions: one message, parsed once.
using SharedMessage = std::shared_ptr<const protocol::ServerMessage>;

// The messages one session has not read yet; filled by the link's reader,
// emptied by the session's owner on its own executor.
class SessionInbox {
public:
    explicit SessionInbox(const boost::asio::any_io_executor& executor) : wake_(executor, 1) {}
    // False when the inbox is full (the session is then lost) or closed.
    bool push(SharedMessage message);
    // Ends the session: its reader sees the end once what is queued is read.
    void close();
    // The same without waking anyone: for an owner that is going away.
    void close_quietly();
    // The next message; none once closed and empty, or when the deadline passed.
    struct Next {
        SharedMessage message;  // null: closed or timed out
        bool timed_out = false;
    };
    boost::asio::awaitable<Next> next(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::mutex lock_;
    std::deque<SharedMessage> queue_;
    bool closed_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

class StandingLink : public std::enable_shared_from_this<StandingLink> {
public:
    struct Options {
        // The daemon's address and overlay key, asked again before every
        // attempt (the daemon may name its bound port after the start).
        std::function<std::pair<std::string, std::string>()> target;
        WebLogger log;
        std::chrono::steady_clock::duration retry_pause = standing_link_retry_pause;
    };
    // Runs on a strand of the executor given; start() begins connecting.
    static std::shared_ptr<StandingLink> create(boost::asio::any_io_executor executor, Options options);
    void start();
    // For the way out, before the runtime stops: nothing is sent or woken any more.
    void stop();

    // The snapshot of the last welcome or party_state; none while the link is down.
    std::optional<KeptParty> party() const;
    bool up() const;

    // A session starting now: the kept snapshot and every message from here
    // on. While the link is down or being opened this waits for the next
    // attempt, at most `wait` (504); 502 when that attempt fails.
    boost::asio::awaitable<std::expected<OpenedLink, unsigned>> open_session(std::chrono::steady_clock::duration wait);

    // Queues one text toward the daemon; false while the link is down or
    // its queue is full.
    bool post(std::string text);

    // A joined player one exchange took as its own: no other exchange
    // takes it too. False when another one already has.
    bool take_new_player(const protocol::PlayerId& player);

    // The sessions open now (for the tests).
    std::size_t session_count() const;

private:
    enum class Phase { connecting, up, down };
    StandingLink(boost::asio::any_io_executor executor, Options options);
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> writer(std::shared_ptr<DaemonLink> link, std::uint64_t generation);
    void set_phase(Phase phase);
    void deliver(const SharedMessage& message);
    void close_sessions();

    friend class StandingSession;
    void drop_session(const SessionInbox* inbox);

    boost::asio::any_io_executor executor_;
    Options options_;
    mutable std::mutex lock_;
    Phase phase_ = Phase::connecting;
    bool stopped_ = false;
    std::uint64_t failed_attempts_ = 0;
    std::uint64_t generation_ = 0;
    std::optional<KeptParty> kept_;
    std::vector<std::shared_ptr<SessionInbox>> sessions_;
    std::vector<std::shared_ptr<SessionInbox>> phase_waiters_;
    std::deque<std::string> outgoing_;
    std::unordered_map<protocol::PlayerId, std::chrono::steady_clock::time_point, UuidHash> taken_players_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> write_wake_;
};

}  // namespace velvary::local_web
