/*
 * Exercises the loopback TLS server with a blocking client on the test's thread, while handlers
 * run on the server's threads. The tests cover a full request and reply, a client that rejects the
 * certificate, and destruction while a handler is stuck in a read.
 */
#include "support/tls_loopback_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using velvary::net::testing::TlsLoopbackServer;
using velvary::net::testing::TlsStream;

// One HTTPS GET through a client that trusts `ca_pem`; the body, or the
// handshake's error text.
std::string fetch(std::uint16_t port, const std::string& ca_pem) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(ca_pem));
    // Without this an Asio client context accepts any certificate, and the CA added above would
    // decide nothing.
    ctx.set_verify_mode(asio::ssl::verify_peer);
    TlsStream stream(io, ctx);
    // Chain verification alone ignores which host a certificate names. This adds that comparison
    // and must be set before the handshake.
    SSL_set1_host(stream.native_handle(), "127.0.0.1");
    beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    // Only a handshake failure comes back as text; a failed connect, write or read throws and
    // fails the test.
    if (ec) return "handshake: " + ec.message();
    http::request<http::string_body> req{http::verb::get, "/hello", 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res.body();
}

TEST(TlsLoopbackServer, ServesHttpsToAClientTrustingItsCa) {
    TlsLoopbackServer server([](TlsStream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::read(stream, buffer, req);
        http::response<http::string_body> res{http::status::ok, 11};
        res.body() = "target=" + std::string(req.target());
        // Sets Content-Length from the body, so the client knows where the reply ends without
        // waiting for the connection to close.
        res.prepare_payload();
        http::write(stream, res);
    });
    EXPECT_EQ(server.origin(), "https://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(fetch(server.port(), server.ca_pem()), "target=/hello");
    // A second connection shows that the server keeps accepting after a handler has returned.
    EXPECT_EQ(fetch(server.port(), server.ca_pem()), "target=/hello");
    EXPECT_EQ(server.failed_handshakes(), 0);
}

TEST(TlsLoopbackServer, AClientTrustingAnotherCaIsRefused) {
    TlsLoopbackServer server([](TlsStream&) { ADD_FAILURE() << "handler ran without a handshake"; });
    auto other = velvary::installer::test::make_tls_material();
    EXPECT_TRUE(fetch(server.port(), other.ca_pem).starts_with("handshake: "));
}

TEST(TlsLoopbackServer, StopsWhileAHandlerWaitsForItsPeer) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    // Declared before the server, so it outlives the handler thread that writes to it.
    std::atomic<bool> entered{false};
    auto server = std::make_unique<TlsLoopbackServer>([&](TlsStream& stream) {
        entered = true;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        // Stopping the server ends the read with an error, and this overload stores it where the
        // other would throw on the handler's thread.
        boost::system::error_code ec;
        http::read(stream, buffer, req, ec);  // the client never writes
    });
    ctx.add_certificate_authority(asio::buffer(server->ca_pem()));
    TlsStream stream(io, ctx);
    beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), server->port()});
    stream.handshake(asio::ssl::stream_base::client);
    while (!entered) std::this_thread::yield();
    // The client's stream is still open and silent, so the read can end only through the server's
    // own shutdown.
    server.reset();  // must return although the handler is blocked in a read
    SUCCEED();
}

}  // namespace
