#pragma once
// A loopback server on a free port that runs the daemon's transport for each
// connection and reports what happens as events, for tests.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "velvary/daemon/connections/transport.hpp"

namespace velvary::daemon::testing {

struct TransportEvent {
    // "framing" (value "lines" or "websocket"), "text", "end", "read-error",
    // "detect-error", "open-error".
    std::string kind;
    std::string value;
    int connection = 0;
    friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

class TransportServer {
public:
    // Called on the server's thread for every text; false stops reading.
    using Handler = std::function<bool(const std::string& text, const ConnectionOutbox& outbox)>;

    explicit TransportServer(Handler handler = {});
    ~TransportServer();

    std::uint16_t port() const { return port_; }
    std::optional<TransportEvent> next_event(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // Nothing arrives within the time.
    bool quiet_for(std::chrono::milliseconds time);
    // A copy of a connection's outbox, once its transport is open.
    std::optional<ConnectionOutbox> outbox(int connection);
    // Drops the test's copies, so writers can finish.
    void release_outboxes();

private:
    void push(TransportEvent event);
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, int id);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TransportEvent> events_;
    std::map<int, ConnectionOutbox> outboxes_;
    std::thread thread_;
};

}  // namespace velvary::daemon::testing
