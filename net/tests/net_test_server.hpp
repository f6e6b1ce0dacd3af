#pragma once
// A loopback server on a free port that opens a transport for each accepted
// connection and reports what happens, and blocking clients for both
// framings.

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
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/net/transport.hpp"

namespace velvary::net::testing {

struct Event {
    // "framing", "text", "end", "read-error", "detect-error", "open-error", "overflow".
    std::string kind;
    std::string value;
    int connection = 0;
};

class TestServer {
public:
    // Called on the connection's strand for every text; false stops reading.
    using Handler = std::function<bool(const std::string& text, const ConnectionOutbox& outbox)>;

    explicit TestServer(Handler handler = {}, TransportOptions options = {}, unsigned threads = 2);
    ~TestServer();

    std::uint16_t port() const { return port_; }
    std::optional<Event> next_event(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // The next event of that kind, skipping others.
    std::optional<Event> next_of(const std::string& kind);
    std::optional<ConnectionOutbox> outbox(int connection);
    void release_outboxes();
    boost::asio::io_context& io() { return io_; }

private:
    void push(Event event);
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, int id);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
    TransportOptions options_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    std::map<int, ConnectionOutbox> outboxes_;
    std::vector<std::thread> threads_;
};

// A blocking line client.
struct LineClient {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};
    std::string pending;

    explicit LineClient(std::uint16_t port);
    void send(const std::string& bytes);
    // The next line, or nothing once the server closed.
    std::optional<std::string> line();
    // Reads until the server closes; false when a read fails otherwise.
    bool wait_closed();
};

// A blocking WebSocket client.
struct WsClient {
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

    explicit WsClient(std::uint16_t port);
    void text(const std::string& t);
    std::optional<std::string> read();
};

}  // namespace velvary::net::testing
