/*
 * Listens on a free loopback port and gives each accepted connection its own thread. That thread
 * does the WebSocket handshake, records the first message, sends the welcome unless told not to,
 * and hands the link to the script. Later messages reach texts() when the script passes them to
 * record. Several links can run the same script at once, so whatever it captures must bear
 * concurrent use. One mutex guards the recorded texts, the open sockets and the stop flag, which
 * the destructor uses to wake blocked threads before joining them.
 */
#pragma once
// A scripted stand-in for the daemon's WebSocket port on 127.0.0.1, for the
// room controls' confirmation paths that need a running game: every
// connection gets the welcome with the given party, then the script answers
// what the link sends.

#include "velvary/protocol/messages.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velvary::local_web::testing {

// Borrows the stream from the serving thread, so a script must not keep it after returning. Send
// errors are dropped; a script notices a lost link when read gives nothing.
class ScriptConnection {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    explicit ScriptConnection(Socket& ws) : ws_(ws) {}

    // The next text frame; none once the link is gone.
    std::optional<std::string> read() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        // Blocks until a whole message is in. Beast also handles incoming ping and close frames
        // during this call, so a script that stops reading stops answering them.
        ws_.read(buffer, ec);
        if (ec) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }
    void send_text(const std::string& text) {
        boost::system::error_code ec;
        // The stream remembers its text or binary mode, so each send sets it again; otherwise a
        // text after send_binary would go out as binary.
        ws_.text(true);
        ws_.write(boost::asio::buffer(text), ec);
    }
    void send(const protocol::ServerMessage& message) { send_text(protocol::server_message_to_json(message)); }
    void close() {
        boost::system::error_code ec;
        // Does the closing handshake, so it waits for the other side's close frame or an error.
        ws_.close(boost::beast::websocket::close_code::normal, ec);
    }
    void ping() {
        boost::system::error_code ec;
        ws_.ping({}, ec);
    }
    void pong() {
        boost::system::error_code ec;
        ws_.pong({}, ec);
    }
    void send_binary(const std::string& bytes) {
        boost::system::error_code ec;
        ws_.binary(true);
        ws_.write(boost::asio::buffer(bytes), ec);
    }

private:
    Socket& ws_;
};

class ScriptDaemon {
public:
    // Runs after the welcome, once per connection.
    using Script = std::function<void(ScriptConnection&)>;

    // `welcome` false: the links are taken and never welcomed.
    ScriptDaemon(protocol::PartySnapshot party, Script script, bool welcome = true)
        : party_(std::move(party)), script_(std::move(script)), welcome_(welcome), acceptor_(io_) {
        using boost::asio::ip::tcp;
        tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(at.protocol());
        acceptor_.bind(at);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // Started last, when the members exist and the port is known.
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptDaemon() {
        boost::system::error_code ec;
        // Wakes the blocked accept; closing alone does not.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        acceptor_.close(ec);
        {
            std::lock_guard guard(lock_);
            // Set under the lock that serve takes to register its socket. A connection is either
            // in open_ and shut down here, or sees the flag and leaves.
            stopping_ = true;
            for (auto* socket : open_) socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        // The accept loop is what adds to connections_, so it must end before the list is walked.
        // The joins wait for the scripts, which therefore have to return once their reads fail.
        if (accepting_.joinable()) accepting_.join();
        for (auto& t : connections_) t.join();
    }

    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
    // Every text received so far, in order.
    std::vector<std::string> texts() {
        std::lock_guard guard(lock_);
        return texts_;
    }
    void record(const std::string& text) {
        std::lock_guard guard(lock_);
        texts_.push_back(text);
    }

private:
    void accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
            acceptor_.accept(*socket, ec);
            if (ec) return;
            connections_.emplace_back([this, socket] { serve(socket); });
        }
    }
    void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket) {
        ScriptConnection::Socket ws(std::move(*socket));
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
            open_.push_back(&ws.next_layer());
        }
        boost::system::error_code ec;
        ws.accept(ec);
        if (!ec) {
            ScriptConnection link(ws);
            if (auto hello = link.read()) {
                record(*hello);
                // Without the welcome the script still runs, right after the first message.
                if (welcome_) link.send(protocol::server::Welcome{1, party_, 0, std::nullopt});
                script_(link);
            }
        }
        std::lock_guard guard(lock_);
        // open_ points into the local ws, so the entry is removed under the lock before ws is
        // destroyed; the destructor then cannot shut down a dead socket.
        std::erase(open_, &ws.next_layer());
        ws.next_layer().close(ec);
    }

    protocol::PartySnapshot party_;
    Script script_;
    bool welcome_ = true;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread accepting_;
    std::vector<std::thread> connections_;
    std::mutex lock_;
    std::vector<boost::asio::ip::tcp::socket*> open_;
    std::vector<std::string> texts_;
    bool stopping_ = false;
};

}  // namespace velvary::local_web::testing
