/*
 * Drives line-based connections in two phases: first blocking calls for the set-up, then, from
 * start_reading on, asynchronous reads on the io_context. Both feed the same splitter, which hands
 * whole lines to on_line, where they are queued or searched for markers. run_until_seen turns the
 * io_context and watches the state those handlers leave in each Line.
 */
#include "fanout.hpp"

#include <poll.h>

#include <cstring>
#include <stdexcept>

namespace velvary::bench {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<Line> Line::connect(asio::io_context& io, unsigned short port) {
    // Shared ownership is required, because read_more calls shared_from_this.
    auto line = std::make_shared<Line>(io);
    line->socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    line->socket_.set_option(tcp::no_delay(true));
    return line;
}

void Line::send_sync(const std::string& text) {
    std::string framed = text;
    if (framed.empty() || framed.back() != '\n') framed.push_back('\n');
    asio::write(socket_, asio::buffer(framed));
}

std::string Line::read_line_sync(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    // One read can bring several lines; the extra ones wait in the queue and are returned without
    // touching the socket.
    while (sync_lines_.empty()) {
        if (Clock::now() >= until) throw std::runtime_error("no line arrived in time");
        // A short poll keeps the timeout without a second thread.
        pollfd pfd{socket_.native_handle(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(buffer_), ec);
        if (ec) throw std::runtime_error("connection closed: " + ec.message());
        feed(buffer_.data(), n);
    }
    std::string line = std::move(sync_lines_.front());
    sync_lines_.pop_front();
    return line;
}

void Line::start_reading() {
    async_ = true;
    // Whole lines still queued are dropped, but partial_ stays, so a line cut by the switch is
    // still completed.
    sync_lines_.clear();
    read_more();
}

void Line::close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    closed = true;
}

void Line::on_line(std::string_view text) {
    ++lines;
    if (!async_) {
        sync_lines_.emplace_back(text);
        return;
    }
    if (awaited.empty()) return;
    std::erase_if(awaited, [&](const std::string& marker) {
        return ::memmem(text.data(), text.size(), marker.data(), marker.size()) != nullptr;
    });
    // Markers may turn up in different lines; the time is taken at the line that holds the last
    // one.
    if (awaited.empty()) seen_at = Clock::now();
}

// Splits at line feeds: "ab\ncd" delivers "ab" and keeps "cd", and a following "e\n" delivers
// "cde".
void Line::feed(const char* p, std::size_t n) {
    bytes += n;
    while (n > 0) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        if (!nl) {
            partial_.append(p, n);
            return;
        }
        const std::size_t len = static_cast<std::size_t>(nl - p);
        if (partial_.empty()) {
            on_line(std::string_view(p, len));
        } else {
            partial_.append(p, len);
            on_line(partial_);
            partial_.clear();
        }
        p += len + 1;
        n -= len + 1;
    }
}

void Line::read_more() {
    // The captured pointer keeps the Line and its buffer alive while a read is pending.
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                              std::size_t n) {
        if (ec) {
            self->closed = true;
            return;
        }
        self->feed(self->buffer_.data(), n);
        self->read_more();
    });
}

void send_async(Line& line, std::shared_ptr<const std::string> text) {
    auto& socket = line.socket();
    // The handler holds text until the write ends. No line feed is added here, and a second write
    // on this socket must wait for the first, or their bytes could mix.
    asio::async_write(socket, asio::buffer(*text), [text](boost::system::error_code ec, std::size_t) {
        if (ec) throw std::runtime_error("send failed: " + ec.message());
    });
}

bool run_until_seen(asio::io_context& io, const std::vector<std::shared_ptr<Line>>& listeners,
                    std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    auto all_seen = [&] {
        for (const auto& l : listeners) {
            if (!l->awaited.empty()) return false;
        }
        return true;
    };
    while (!all_seen()) {
        for (const auto& l : listeners) {
            if (l->closed) throw std::runtime_error("a listener was disconnected");
        }
        if (Clock::now() >= until) return false;
        // The 100 ms limit lets the deadline and disconnects be checked even when nothing arrives.
        io.run_one_for(std::chrono::milliseconds(100));
        // A context that ran out of work stays stopped and would run nothing more without a
        // restart.
        if (io.stopped()) io.restart();
    }
    return true;
}

}  // namespace velvary::bench
