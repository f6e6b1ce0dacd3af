#pragma once
// A stand-in for the daemon's port on 127.0.0.1 that records every frame a
// link sends, opcode and payload, as the wire carries it. After the opening
// handshake it reads the raw bytes itself, so it answers nothing on its own:
// a close frame stays unanswered, as from a daemon that never answers one.
// A script per connection decides what it sends and when it stops reading.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velvary::local_web::testing {

struct Frame {
    static constexpr unsigned text = 1;
    static constexpr unsigned close = 8;
    unsigned opcode = 0;
    std::string payload;  // unmasked
};

struct FrameDaemonOptions {
    // How long the opening handshake is held back after the connection is taken.
    std::chrono::milliseconds handshake_delay{0};
    // A small receive buffer (bytes) makes a daemon that stops reading push
    // back on its sender soon; 0 leaves the system's.
    int receive_buffer = 0;
};

class FrameDaemon {
public:
    using Links = std::vector<std::vector<Frame>>;

    // One connection, from its handshake on.
    class Link {
    public:
        // The next frame, recorded before it is returned; none once the peer
        // is gone.
        boost::asio::awaitable<std::optional<Frame>> next() {
            namespace asio = boost::asio;
            constexpr auto use = asio::as_tuple(asio::use_awaitable);
            std::array<std::uint8_t, 2> head{};
            if (auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(head), use); ec) co_return std::nullopt;
            Frame frame;
            frame.opcode = head[0] & 0x0F;
            std::uint64_t length = head[1] & 0x7F;
            if (length >= 126) {
                std::array<std::uint8_t, 8> wide{};
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(wide.data(), bytes), use); ec)
                    co_return std::nullopt;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | wide[i];
            }
            std::array<std::uint8_t, 4> mask{};
            const bool masked = (head[1] & 0x80) != 0;
            if (masked) {
                if (auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(mask), use); ec) co_return std::nullopt;
            }
            frame.payload.resize(length);
            if (length > 0) {
                if (auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(frame.payload), use); ec)
                    co_return std::nullopt;
            }
            if (masked) {
                for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(mask[i % 4]);
            }
            daemon_.record(index_, frame);
            co_return frame;
        }
        // One unmasked text frame.
        boost::asio::awaitable<void> send_text(std::string text) {
            namespace asio = boost::asio;
            std::string frame(1, static_cast<char>(0x81));
            if (text.size() < 126) {
                frame += static_cast<char>(text.size());
            } else if (text.size() <= 0xFFFF) {
                frame += static_cast<char>(126);
                frame += static_cast<char>(text.size() >> 8);
                frame += static_cast<char>(text.size() & 0xFF);
            } else {
                frame += static_cast<char>(127);
                for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xFF);
            }
            frame += text;
            (void)co_await asio::async_write(socket_, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        }
        boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration wait) {
            boost::asio::steady_timer timer(socket_.get_executor(), wait);
            (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }

    private:
        friend class FrameDaemon;
        Link(FrameDaemon& daemon, boost::asio::ip::tcp::socket socket, std::size_t index)
            : daemon_(daemon), socket_(std::move(socket)), index_(index) {}
        FrameDaemon& daemon_;
        boost::asio::ip::tcp::socket socket_;
        std::size_t index_;
    };

    using Script = std::function<boost::asio::awaitable<void>(Link&)>;

    using Options = FrameDaemonOptions;

    explicit FrameDaemon(Script script, Options options = {})
        : script_(std::move(script)), options_(options), acceptor_(io_) {
        using boost::asio::ip::tcp;
        const tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(at.protocol());
        // Before listening, so that every accepted connection has it from its start.
        if (options_.receive_buffer > 0)
            acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(options_.receive_buffer));
        acceptor_.bind(at);
        acceptor_.listen();
        addr = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
        boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~FrameDaemon() {
        io_.stop();
        thread_.join();
    }

    std::string addr;

    // Every link's frames so far, links in the order they were taken.
    Links links() {
        std::lock_guard guard(lock_);
        return links_;
    }
    // Waits until `holds` is true of the links or `limit` has passed.
    bool wait_until(const std::function<bool(const Links&)>& holds, std::chrono::steady_clock::duration limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return holds(links_); });
    }

private:
    void record(std::size_t index, const Frame& frame) {
        {
            std::lock_guard guard(lock_);
            links_[index].push_back(frame);
        }
        changed_.notify_all();
    }
    std::size_t add_link() {
        std::lock_guard guard(lock_);
        links_.emplace_back();
        return links_.size() - 1;
    }

    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
            boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
        if (options_.handshake_delay.count() > 0) {
            boost::asio::steady_timer timer(io_, options_.handshake_delay);
            (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        {
            // The client says nothing more until it has the handshake's answer,
            // so nothing of its first frame is left in this stream's buffer.
            boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(socket);
            auto [ec] = co_await ws.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
        }
        Link link(*this, std::move(socket), add_link());
        co_await script_(link);
    }

    Script script_;
    Options options_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::jthread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    Links links_;
};

}  // namespace velvary::local_web::testing
