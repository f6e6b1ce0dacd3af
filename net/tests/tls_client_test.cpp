/*
 * Runs the WSS client against a real echo server on a loopback address. The server's io_context
 * has a thread of its own, while the client coroutine runs on the test's thread until it finishes.
 * The CA setting is shared by the tests and is read when the client context is made, so a
 * TrustFile has to exist before connect_and_echo is called. The last test needs no network and
 * checks the URL parser from a table.
 */
#include "velvary/net/tls_client.hpp"
#include "velvary/net/trust.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "test_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using velvary::net::connect_wss;
using velvary::net::parse_wss_url;
using velvary::net::WssAddress;
using velvary::net::WssConnectOptions;
using velvary::net::WssStream;
// Completions yield a tuple that starts with the error code, so a failed operation is checked
// after the co_await and does not throw.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

const velvary::installer::test::TlsMaterial& material() {
    // Made once and then shared, so the CA a test writes to its trust file is the one that signed
    // the certificate EchoServer presents.
    static const auto tls = velvary::installer::test::make_tls_material();
    return tls;
}

// The TLS clients pointed at a CA for the test's length.
class TrustFile {
public:
    explicit TrustFile(const std::string& pem) {
        // The process id keeps test processes running side by side apart, and the counter
        // separates files within one process.
        path_ = std::filesystem::temp_directory_path() /
                ("velvary-tls-client-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".pem");
        // The temporary stream is closed at the end of this statement, so the PEM is on disk
        // before the path is handed to the client.
        std::ofstream(path_) << pem;
        old_ = velvary::net::tls_ca_file();
        velvary::net::set_tls_ca_file(path_.string());
    }
    // Puts back the setting found at construction, whatever the test set in between, and does so
    // before removing the file so that the setting does not name a deleted one.
    ~TrustFile() {
        velvary::net::set_tls_ca_file(old_);
        std::filesystem::remove(path_);
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

// A WSS echo server on a loopback address; `silent` accepts TCP and never answers.
class EchoServer {
public:
    // Port 0 lets the kernel pick a free port, which port() reads back. The socket listens before
    // the constructor returns, so a client may connect at once. The accept loop is spawned before
    // the thread starts, because io_.run() returns immediately when it has no work. The acceptor
    // is opened for IPv4, so the address must be an IPv4 one.
    EchoServer(std::string address, bool silent) : silent_(silent), tls_(asio::ssl::context::tls_server) {
        tls_.use_certificate_chain(asio::buffer(material().cert_pem));
        tls_.use_private_key(asio::buffer(material().key_pem), asio::ssl::context::pem);
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address(address), 0});
        acceptor_.listen();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping makes run() return even with an accept or a read pending. The join then ensures
    // that the thread no longer touches the members when they are destroyed.
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // Called from the test's thread while the server's thread may be writing, hence the lock and
    // the returned copy. The value is stored before any echo is sent, so a client that has its
    // echo finds its own connection's value here.
    std::string last_sni() {
        std::lock_guard lock(mutex_);
        return sni_;
    }
    std::string last_target() {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(use);
            if (ec) co_return;
            if (silent_) {
                // The socket has to be kept: destroying it would close the connection, and the
                // client would see an error at once and not run into its timeout.
                held_.push_back(std::move(socket));
                continue;
            }
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> serve(tcp::socket socket) {
        websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), tls_);
        auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, use);
        if (hec) co_return;
        {
            // OpenSSL returns null when the client sent no server name, and a std::string must not
            // be assigned from null.
            const char* sni = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
            std::lock_guard lock(mutex_);
            sni_ = sni != nullptr ? sni : "";
        }
        beast::flat_buffer buffer;
        websocket::request_type request;
        // The upgrade request is read by hand so that its target can be recorded, then passed to
        // async_accept, which answers it without reading another.
        auto [rec, n] = co_await beast::http::async_read(ws.next_layer(), buffer, request, use);
        if (rec) co_return;
        {
            std::lock_guard lock(mutex_);
            target_ = std::string(request.target());
        }
        auto [aec] = co_await ws.async_accept(request, use);
        if (aec) co_return;
        for (;;) {
            beast::flat_buffer message;
            auto [ec, size] = co_await ws.async_read(message, use);
            if (ec) co_return;
            // Answers in the kind of the incoming message, text for text and binary for binary.
            ws.text(ws.got_text());
            auto [wec, written] = co_await ws.async_write(message.data(), use);
            if (wec) co_return;
        }
    }

    bool silent_;
    // Declared before the acceptor and the held sockets, so it is destroyed after them; they must
    // not outlive their io_context.
    asio::io_context io_;
    asio::ssl::context tls_;
    tcp::acceptor acceptor_{io_};
    std::vector<tcp::socket> held_;
    std::thread thread_;
    std::mutex mutex_;
    std::string target_;
    std::string sni_;
};

// An empty error means that the whole round trip worked; otherwise echoed stays empty.
struct Outcome {
    std::string error;
    std::string echoed;
};

// Connects, sends "ping" and reads the echo.
Outcome connect_and_echo(const std::string& url, WssConnectOptions options = {}) {
    asio::io_context io;
    Outcome outcome;
    auto context = velvary::net::make_tls_client_context();
    if (!context) return {context.error(), {}};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The lambda captures locals by reference, which holds because io.run() below does not
            // return before the coroutine has ended.
            auto stream = co_await connect_wss(**context, url, options);
            if (!stream) {
                outcome.error = stream.error();
                co_return;
            }
            // The temporary string lives until the end of the full co_await expression, so the
            // buffer stays valid for the whole write.
            auto [wec, written] = co_await (*stream)->async_write(asio::buffer(std::string("ping")), use);
            if (wec) {
                outcome.error = "write: " + wec.message();
                co_return;
            }
            beast::flat_buffer buffer;
            auto [rec, n] = co_await (*stream)->async_read(buffer, use);
            if (rec) {
                outcome.error = "read: " + rec.message();
                co_return;
            }
            outcome.echoed = beast::buffers_to_string(buffer.data());
        },
        asio::detached);
    io.run();
    return outcome;
}

TEST(TlsClient, ConnectsToATrustedServerAndKeepsThePath) {
    TrustFile trust(material().ca_pem);
    EchoServer server("127.0.0.1", false);
    for (std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        // TLS server names may not be IP addresses, so only the localhost round expects one.
        const std::string sni = host == "localhost" ? host : "";
        auto outcome = connect_and_echo(fmt::format("wss://{}:{}/hub/v1?room=a", host, server.port()));
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.echoed, "ping");
        EXPECT_EQ(server.last_target(), "/hub/v1?room=a");
        EXPECT_EQ(server.last_sni(), sni);
    }
}

TEST(TlsClient, RefusesAServerSignedByAnotherCa) {
    auto other = velvary::installer::test::make_tls_material();
    // The server still presents the certificate from material(), so the chain leads to a CA this
    // file does not hold.
    TrustFile trust(other.ca_pem);
    EchoServer server("127.0.0.1", false);
    auto outcome = connect_and_echo(fmt::format("wss://127.0.0.1:{}/", server.port()));
    EXPECT_TRUE(outcome.error.starts_with("tls: ")) << outcome.error;
    EXPECT_NE(outcome.error.find("certificate verify failed"), std::string::npos) << outcome.error;
}

TEST(TlsClient, RefusesACertificateForAnotherAddress) {
    // The certificate names 127.0.0.1 and localhost; 127.0.0.2 is loopback too.
    TrustFile trust(material().ca_pem);
    // The CA is trusted here, so the chain verifies and only the address check can refuse the
    // connection.
    EchoServer server("127.0.0.2", false);
    auto outcome = connect_and_echo(fmt::format("wss://127.0.0.2:{}/", server.port()));
    EXPECT_TRUE(outcome.error.starts_with("tls: ")) << outcome.error;
}

TEST(TlsClient, AnEmptyTrustFileNameMeansTheSystemStore) {
    // Needed for its destructor, which restores the earlier setting after the body has overwritten
    // it.
    TrustFile trust(material().ca_pem);
    velvary::net::set_tls_ca_file("");
    EXPECT_EQ(velvary::net::tls_ca_file(), std::nullopt);
    // The system store does not know the throw-away CA.
    EchoServer server("127.0.0.1", false);
    auto outcome = connect_and_echo(fmt::format("wss://127.0.0.1:{}/", server.port()));
    EXPECT_TRUE(outcome.error.starts_with("tls: ")) << outcome.error;
}

TEST(TlsClient, AMissingTrustFileFailsTheContext) {
    TrustFile trust(material().ca_pem);
    velvary::net::set_tls_ca_file("/nonexistent/velvary-ca.pem");
    // The file is loaded while the context is made, so the failure shows up before any connection
    // and no server is needed.
    auto context = velvary::net::make_tls_client_context();
    ASSERT_FALSE(context);
    EXPECT_TRUE(context.error().starts_with("SSL_CERT_FILE /nonexistent/velvary-ca.pem: ")) << context.error();
}

TEST(TlsClient, ASilentServerTimesOut) {
    TrustFile trust(material().ca_pem);
    EchoServer server("127.0.0.1", true);
    WssConnectOptions options;
    // TCP connects normally, so the time runs out in the handshake, which is why the expected
    // error begins with "tls: ".
    options.timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto outcome = connect_and_echo(fmt::format("wss://127.0.0.1:{}/", server.port()), options);
    EXPECT_EQ(outcome.error, "tls: timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(TlsClient, ParsesWssAddresses) {
    struct Case {
        std::string url;
        std::optional<WssAddress> expected;
    };
    const std::vector<Case> cases = {
        {"wss://hub.example", WssAddress{"hub.example", 443, "/"}},
        {"WSS://hub.example:8443/sync?x=1", WssAddress{"hub.example", 8443, "/sync?x=1"}},
        {"wss://127.0.0.1:9/a", WssAddress{"127.0.0.1", 9, "/a"}},
        {"wss://[::1]:7000/h", WssAddress{"::1", 7000, "/h"}},
        {"wss://h?q", WssAddress{"h", 443, "/?q"}},
        {"ws://hub.example/", std::nullopt},
        {"https://hub.example/", std::nullopt},
        {"wss://", std::nullopt},
        {"wss://:443/", std::nullopt},
        {"wss://user@hub.example/", std::nullopt},
        {"wss://hub.example:0/", std::nullopt},
        {"wss://hub.example:65536/", std::nullopt},
        {"wss://hub.example:/", std::nullopt},
        {"wss://hub.example:44a/", std::nullopt},
        {"wss://hub.example/a b", std::nullopt},
        {"wss://hub.example/#frag", std::nullopt},
        {"wss://[::1/", std::nullopt},
        {"wss://[nothex]/", std::nullopt},
        {"wss://bad_host!/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_wss_url(c.url);
        if (c.expected) {
            // ASSERT leaves the test on failure, so the result is not dereferenced below without a
            // value.
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

}  // namespace
