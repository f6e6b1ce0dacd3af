#pragma once
// A TLS acceptor on 127.0.0.1 for tests that need HTTPS or WSS peers: it
// listens on a free port with a certificate signed by a throw-away CA and
// hands each handshaken stream to a handler on a thread of its own, so the
// handler may block (read requests, write replies, upgrade to WebSocket).
// Clients trust `ca_pem()` (write it to a file and point SSL_CERT_FILE at it,
// see `write_ca_file`).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "test_server.hpp"

namespace velvary::net::testing {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class TlsLoopbackServer {
public:
    // Runs once per connection, after the TLS handshake, on its own thread.
    // The stream belongs to the handler's call: it is closed when the call
    // returns. `stopping()` turns true when the server is being destroyed.
    using Handler = std::function<void(TlsStream& stream)>;

    // A new CA and certificate, or the given material (so a test can keep one
    // CA file for several servers).
    explicit TlsLoopbackServer(Handler handler);
    TlsLoopbackServer(Handler handler, installer::test::TlsMaterial material);
    ~TlsLoopbackServer();
    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string origin() const;
    const std::string& ca_pem() const { return material_.ca_pem; }
    const installer::test::TlsMaterial& material() const { return material_; }
    // Writes the CA certificate to `path` (for SSL_CERT_FILE).
    void write_ca_file(const std::filesystem::path& path) const;
    bool stopping() const { return stopping_.load(); }
    // Connections whose handshake failed (a client that refused the
    // certificate, say).
    int failed_handshakes() const { return failed_handshakes_.load(); }

private:
    void accept_loop();

    installer::test::TlsMaterial material_;
    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> failed_handshakes_{0};
    std::thread acceptor_thread_;
    std::mutex mutex_;
    std::list<std::thread> connections_;
    std::list<boost::asio::ip::tcp::socket::native_handle_type> open_sockets_;
};

}  // namespace velvary::net::testing
