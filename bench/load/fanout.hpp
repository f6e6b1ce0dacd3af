#pragma once
// The measuring side: listening connections and senders on one io_context
// thread of the load tool. A change is seen by a listener once a whole line
// holding its marker has arrived.

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvary::bench {

using Clock = std::chrono::steady_clock;

class Line : public std::enable_shared_from_this<Line> {
public:
    // Connects to 127.0.0.1:port, Nagle off.
    static std::shared_ptr<Line> connect(boost::asio::io_context& io, unsigned short port);

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    // Blocking, before reading starts: one line out, one line in.
    void send_sync(const std::string& line);
    std::string read_line_sync(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    // Reading from here on runs on the io_context; every whole line is
    // checked against the markers awaited.
    void start_reading();
    void close();

    // Markers still awaited; when the last one is found, `seen_at` is set.
    std::vector<std::string> awaited;
    std::optional<Clock::time_point> seen_at;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    bool closed = false;

    explicit Line(boost::asio::io_context& io) : socket_(io) {}

private:
    void on_line(std::string_view line);
    void feed(const char* p, std::size_t n);
    void read_more();

    boost::asio::ip::tcp::socket socket_;
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
    std::string partial_;
    std::deque<std::string> sync_lines_;
    bool async_ = false;
};

// Sends text on a connection without blocking the io_context.
void send_async(Line& line, std::shared_ptr<const std::string> text);

// Runs the io_context until every listener has seen what it awaited, or the
// deadline passes (false).
bool run_until_seen(boost::asio::io_context& io, const std::vector<std::shared_ptr<Line>>& listeners,
                    std::chrono::milliseconds deadline);

}  // namespace velvary::bench
