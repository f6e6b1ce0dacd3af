/*
 * Serves TLS on a free loopback port with blocking calls: one thread accepts, and each connection
 * gets a thread that does the handshake and runs the handler. The destructor unblocks those
 * threads by shutting their sockets down, then joins them. For that, mutex_ guards both the list
 * of threads and the list of open descriptors.
 */
#include "support/tls_loopback_server.hpp"

#include <fstream>
#include <stdexcept>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>

namespace velvary::net::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TlsLoopbackServer::TlsLoopbackServer(Handler handler)
    : TlsLoopbackServer(std::move(handler), installer::test::make_tls_material()) {}

TlsLoopbackServer::TlsLoopbackServer(Handler handler, installer::test::TlsMaterial material)
    : material_(std::move(material)), handler_(std::move(handler)) {
    ssl_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3);
    ssl_.use_certificate_chain(asio::buffer(material_.cert_pem));
    ssl_.use_private_key(asio::buffer(material_.key_pem), asio::ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last, because the loop uses the listening acceptor and the configured ssl_ straight
    // away.
    acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
    // Set before the shutdown, so that the woken accept loop sees it and returns instead of
    // retrying.
    stopping_ = true;
    boost::system::error_code ignored;
    // Wakes the blocking accept.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ignored);
    // Once this thread is joined, no connection can be added behind the sweep below.
    if (acceptor_thread_.joinable()) acceptor_thread_.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Handlers blocked in a read see their peer go away.
        for (auto fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
        // The threads are taken out and joined without the lock, because each one locks mutex_ to
        // remove its descriptor; joining under the lock would deadlock.
        threads.swap(connections_);
    }
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

std::string TlsLoopbackServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsLoopbackServer::write_ca_file(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << material_.ca_pem;
    // Catches a failed open as well, since writing to a stream that is not open fails.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void TlsLoopbackServer::accept_loop() {
    while (!stopping_) {
        boost::system::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec || stopping_) {
            if (stopping_) return;
            continue;
        }
        // Held until the thread is stored, so the descriptor and its thread are recorded together.
        std::lock_guard lock(mutex_);
        auto fd = socket.native_handle();
        // The connection erases its entry through this iterator later, so it must stay valid while
        // other entries come and go.
        auto where = open_sockets_.insert(open_sockets_.end(), fd);
        connections_.emplace_back([this, socket = std::move(socket), where]() mutable {
            {
                TlsStream stream(boost::beast::tcp_stream(std::move(socket)), ssl_);
                boost::system::error_code hec;
                stream.handshake(asio::ssl::stream_base::server, hec);
                if (hec) {
                    ++failed_handshakes_;
                } else {
                    try {
                        handler_(stream);
                    } catch (...) {
                        // A handler's failure ends its connection only.
                    }
                    // No TLS close: a peer that never answers it would hold
                    // the thread.
                    boost::system::error_code sec;
                    boost::beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, sec);
                }
                {
                    // The stream is still alive here, so the descriptor leaves the list before it
                    // is closed. Otherwise its number could be reused and the destructor would
                    // shut down an unrelated socket.
                    std::lock_guard inner(mutex_);
                    open_sockets_.erase(where);
                }
            }
        });
    }
}

}  // namespace velvary::net::testing
