#pragma once
// A stand-in for the daemon's port on 127.0.0.1 that follows a script per
// connection: for the daemon link's failures (a link that closes, a daemon
// that stays silent) that the real daemon never shows.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "velvary/protocol/messages.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velvary::local_web::testing {

class ScriptedDaemon {
public:
    using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    // One connection's part of the script; the daemon's own helpers below.
    using Script = std::function<boost::asio::awaitable<void>(ScriptedDaemon&, Socket&)>;

    explicit ScriptedDaemon(Script script)
        : script_(std::move(script)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        addr = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
        boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedDaemon() {
        io_.stop();
        thread_.join();
    }

    std::string addr;

    // The next text frame, recorded; none once the peer is gone.
    boost::asio::awaitable<std::optional<std::string>> read(Socket& ws) {
        boost::beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)n;
        if (ec) co_return std::nullopt;
        std::string text = boost::beast::buffers_to_string(buffer.data());
        std::lock_guard guard(lock_);
        received_.push_back(text);
        co_return text;
    }
    boost::asio::awaitable<void> send(Socket& ws, const protocol::ServerMessage& message) {
        std::string text = protocol::server_message_to_json(message);
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)ec;
        (void)n;
    }
    boost::asio::awaitable<void> send_raw(Socket& ws, std::string text) {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)ec;
        (void)n;
    }
    boost::asio::awaitable<void> pause(std::chrono::milliseconds wait) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    // Reads until the peer goes away.
    boost::asio::awaitable<void> drain(Socket& ws) {
        for (;;) {
            auto text = co_await read(ws);
            if (!text) co_return;
        }
    }

    // Every frame until the peer goes, each by its kind: "text " and the
    // text (recorded like read's), "binary", "ping", "pong"; then how the
    // link ended: "close" for a close frame, "dropped" for a connection that
    // ended without one.
    boost::asio::awaitable<std::vector<std::string>> frames(Socket& ws) {
        namespace websocket = boost::beast::websocket;
        std::vector<std::string> seen;
        ws.control_callback([&seen](websocket::frame_type kind, boost::beast::string_view) {
            if (kind == websocket::frame_type::ping) seen.emplace_back("ping");
            if (kind == websocket::frame_type::pong) seen.emplace_back("pong");
        });
        for (;;) {
            boost::beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
            (void)n;
            if (ec) {
                seen.emplace_back(ec == websocket::error::closed ? "close" : "dropped");
                break;
            }
            if (!ws.got_text()) {
                seen.emplace_back("binary");
                continue;
            }
            std::string text = boost::beast::buffers_to_string(buffer.data());
            {
                std::lock_guard guard(lock_);
                received_.push_back(text);
            }
            seen.push_back("text " + text);
        }
        ws.control_callback();
        co_return seen;
    }

    std::vector<std::string> received() {
        std::lock_guard guard(lock_);
        return received_;
    }

    static protocol::server::Welcome welcome(protocol::PartySnapshot party = {}) {
        protocol::server::Welcome w;
        w.protocol_version = 1;
        w.party = std::move(party);
        return w;
    }

private:
    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
            boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
        auto ws = std::make_unique<Socket>(std::move(socket));
        auto [ec] = co_await ws->async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return;
        co_await script_(*this, *ws);
    }

    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> received_;
};

}  // namespace velvary::local_web::testing
