// The baseline: one thread, one io_context, every incoming line written to
// every connection (the sender's own included) in arrival order, one write
// per line. It does no parsing and keeps no state but the queues, so it is
// the floor of fan-out over loopback on this machine.

#include "relay.hpp"

#include <boost/asio.hpp>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velvary::bench {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class Relay;

// No owner holds a Peer for good: its pending read and write handlers keep it alive through
// shared_from_this(), while Relay has just a weak_ptr. Once no handler is left, the peer and its
// socket are gone.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    Peer(tcp::socket socket, Relay& relay) : socket_(std::move(socket)), relay_(relay) {}
    void start() { read(); }
    void send(const std::shared_ptr<const std::string>& line) {
        queue_.push_back(line);
        // async_write may need several socket writes, so a second one begun before the first ends
        // could mix two lines. While writing_ is set the line waits in the queue, and the write
        // handler goes on to it.
        if (!writing_) write();
    }
    void close() {
        boost::system::error_code ec;
        socket_.close(ec);
    }

private:
    void read();
    void write();

    tcp::socket socket_;
    Relay& relay_;
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
    std::string partial_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool writing_ = false;
};

class Relay {
public:
    explicit Relay(asio::io_context& io) : io_(io), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {}
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // An accept error ends the chain, and closing the acceptor in stop() brings one about.
            if (ec) return;
            socket.set_option(tcp::no_delay(true));
            auto peer = std::make_shared<Peer>(std::move(socket), *this);
            peers_.push_back(peer);
            peer->start();
            accept();
        });
    }
    void broadcast(std::string line) {
        auto shared = std::make_shared<const std::string>(std::move(line));
        // send() only starts a write; its handler runs later from io.run(), so peers_ does not
        // change under this loop. The queues share one string instead of copying it.
        for (auto& weak : peers_) {
            if (auto peer = weak.lock()) peer->send(shared);
        }
    }
    void forget_closed() {
        std::erase_if(peers_, [](const std::weak_ptr<Peer>& p) { return p.expired(); });
    }
    void stop() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        for (auto& weak : peers_) {
            if (auto peer = weak.lock()) peer->close();
        }
    }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::vector<std::weak_ptr<Peer>> peers_;
};

void Peer::read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                              std::size_t n) {
        if (ec) {
            self->close();
            self->relay_.forget_closed();
            return;
        }
        const char* p = self->buffer_.data();
        // A read may end anywhere in a line. With "ab\ncd" (n = 5) the newline gives len 3, "ab\n"
        // is broadcast, and "cd" waits in partial_; if the next read starts with "e\n", "cde\n"
        // goes out.
        while (n > 0) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
            if (!nl) {
                self->partial_.append(p, n);
                break;
            }
            const std::size_t len = static_cast<std::size_t>(nl - p) + 1;
            self->partial_.append(p, len);
            self->relay_.broadcast(std::move(self->partial_));
            // A moved-from string has unspecified content, so it is emptied before the next line
            // is appended.
            self->partial_.clear();
            p += len;
            n -= len;
        }
        // The next read starts once buffer_ has been walked, since it writes over the same bytes.
        self->read();
    });
}

void Peer::write() {
    // One write per line, as the plainest relay does; no gathering.
    writing_ = true;
    asio::async_write(socket_, asio::buffer(*queue_.front()), [self = shared_from_this()](boost::system::error_code ec,
                                                                                         std::size_t) {
        self->writing_ = false;
        if (ec) {
            self->queue_.clear();
            return;
        }
        self->queue_.pop_front();
        if (!self->queue_.empty()) self->write();
    });
}

}  // namespace

int run_relay() {
    asio::io_context io(1);
    Relay relay(io);
    relay.accept();
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](boost::system::error_code, int) { relay.stop(); io.stop(); });
    std::printf("relay listening port=%u\n", static_cast<unsigned>(relay.port()));
    // Into a pipe, stdout is block-buffered; without the flush a parent waiting for the port would
    // not see it while io.run() blocks.
    std::fflush(stdout);
    io.run();
    return 0;
}

}  // namespace velvary::bench
