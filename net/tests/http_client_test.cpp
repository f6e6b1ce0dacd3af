// The HTTP client against loopback servers, plain and over TLS with a
// throw-away CA: replies, many requests at once, the body cap, the time
// limit, a request given up or stopped (the server sees its connection
// close before it answered), and a long request beside a short one.

#include "velvary/net/http_client.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/net/trust.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "support/arrivals.hpp"
#include "support/tls_loopback_server.hpp"

namespace velvary::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Reads the digits after the first "n=", so "/big?n=5000" gives 5000. A target without "n=" gives
// 0; one with no number after it makes std::stoul throw.
std::size_t query_number(std::string_view target) {
    const auto at = target.find("n=");
    return at == std::string_view::npos ? 0 : std::stoul(std::string(target.substr(at + 2)));
}

// One connection of either server: requests in turn until the peer goes.
//   /echo      200 "<method> <body>"
//   /big?n=N   200 with N bytes
//   /hang      never answers; notes when the peer closes
//   /held      answers "held" once the test releases it
template <class Stream>
void serve(Stream& stream, testing::Arrivals& seen) {
    // Lives across the loop because a read may take in bytes past the end of one request; they
    // stay here for the next read.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(stream, buffer, req, ec);
        // The peer closing between requests arrives here as an error too, and is the normal way
        // out.
        if (ec) return;
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        seen.note(seen.arrived, path);
        http::response<http::string_body> res{http::status::ok, 11};
        if (path == "/echo") {
            res.body() = std::string(req.method_string()) + " " + req.body();
        } else if (path == "/big") {
            res.body() = std::string(query_number(target), 'x');
        } else if (path == "/hang") {
            char byte;
            // The client sends nothing more after this request, so the read blocks until its
            // connection goes. The note is written after that, which lets a test wait for the
            // close itself.
            stream.read_some(asio::buffer(&byte, 1), ec);
            seen.note(seen.closed_unanswered, path);
            return;
        } else if (path == "/held") {
            seen.wait_released();
            res.body() = "held";
        } else {
            res.result(http::status::not_found);
        }
        // Sets Content-Length from the body, zero included, so the client can tell where a reply
        // ends on a connection that stays open.
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec) return;
    }
}

// Plain HTTP on 127.0.0.1, a thread per connection.
class PlainServer {
public:
    // Binds to port 0, so the system picks a free port, and reads the number back for origin().
    // The accepting thread starts last, when the acceptor is listening.
    explicit PlainServer(testing::Arrivals& seen) : seen_(seen) {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accepting_ = std::thread([this] {
            for (;;) {
                boost::system::error_code ec;
                tcp::socket socket(io_);
                acceptor_.accept(socket, ec);
                // The destructor ends this loop by shutting the acceptor down, which makes the
                // blocked accept return an error.
                if (ec) return;
                std::lock_guard guard(lock_);
                // The descriptor is noted before the socket moves into its thread. The thread owns
                // the socket; the number in `open_` serves the destructor, which has to wake a
                // thread blocked in a read.
                const int fd = socket.native_handle();
                open_.push_back(fd);
                connections_.emplace_back([this, fd, s = std::move(socket)]() mutable {
                    beast::tcp_stream stream(std::move(s));
                    serve(stream, seen_);
                    // `done` is declared after `stream`, so the number leaves `open_` before the
                    // socket is closed. The destructor therefore cannot shut down a descriptor
                    // that the system has already given to something else.
                    std::lock_guard done(lock_);
                    open_.remove(fd);
                });
            }
        });
    }
    // The order matters: end the accept loop and join it, free the handlers, shut the open
    // sockets, then join the connection threads. Joining those earlier could wait without end for
    // a peer that keeps its connection open.
    ~PlainServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        accepting_.join();
        // A handler parked in "/held" waits on the test and not on its socket, so shutting the
        // socket down would not wake it.
        seen_.release();
        {
            // The lock is dropped before the joins below, since a finishing connection takes it to
            // remove its descriptor; joining with it held would deadlock.
            std::lock_guard guard(lock_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        // No new connections once the acceptor is joined.
        for (auto& t : connections_) t.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    testing::Arrivals& seen_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread accepting_;
    std::mutex lock_;
    std::list<int> open_;
    std::list<std::thread> connections_;
};

// Sets the process-wide CA file for one scope. The old value is read in the initializer list,
// before the body replaces it, and is put back on destruction, so later tests see the setting they
// would have had.
class ScopedCaFile {
public:
    explicit ScopedCaFile(const std::filesystem::path& file) : old_(velvary::net::tls_ca_file()) {
        velvary::net::set_tls_ca_file(file.string());
    }
    ~ScopedCaFile() { velvary::net::set_tls_ca_file(old_); }

private:
    std::optional<std::string> old_;
};

// Builds a name and creates nothing. The process id keeps test processes running side by side
// apart.
std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("velvary-http-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + "-" + name);
}

// Both servers, the client on a runtime of its own, and the test's requests
// spawned there.
class HttpClientTest : public ::testing::TestWithParam<bool> {
protected:
    // The members, client included, exist by now, but the CA file has so far been a path alone. It
    // is written before the runtime thread starts, so no request can run without it.
    HttpClientTest() {
        tls_.write_ca_file(ca_file_);
        runner_ = std::thread([this] { io_.run(); });
    }
    // Handlers in "/held" are freed first, then the client goes while its runtime still runs.
    // Dropping the work guard lets run() return once nothing is outstanding, and the thread must
    // be joined before its member is destroyed.
    ~HttpClientTest() override {
        seen_.release();
        client_.reset();
        work_.reset();
        runner_.join();
        std::filesystem::remove(ca_file_);
    }

    bool tls() const { return GetParam(); }
    std::string url(const std::string& target) const { return (tls() ? tls_.origin() : plain_.origin()) + target; }
    HttpRequest request(const std::string& target) const {
        HttpRequest r;
        r.url = url(target);
        // Plain http has to be allowed explicitly, so the flag is set for the http half of the
        // runs and left off for https.
        r.allow_plain_http = !tls();
        // Shorter than the 30 s that run() waits, so a stuck request should end with the client's
        // own error first.
        r.timeout = 20s;
        return r;
    }

    // Spawns the request on the client's runtime and returns at once. With the default, empty slot
    // it cannot be cancelled from outside; a signal behind a real slot has to be emitted on that
    // runtime.
    std::future<HttpResult> start(HttpRequest r, asio::cancellation_slot slot = {}) {
        return asio::co_spawn(io_, client_->request(std::move(r)), asio::bind_cancellation_slot(slot, asio::use_future));
    }
    HttpResult run(HttpRequest r) {
        auto done = start(std::move(r));
        // A request that does not end becomes a failed result here, so the test reports it instead
        // of blocking in get().
        if (done.wait_for(30s) != std::future_status::ready) return std::unexpected(HttpError{HttpFailure::failed, "no answer in 30 s"});
        return done.get();
    }
    // Runs on the client's runtime and waits for it.
    template <class F>
    auto on_runtime(F f) {
        // The handler uses `out` and `f` by reference, which holds because this function blocks
        // until the value is set. `f` must return a value, and a call from the runtime's own
        // thread would wait for itself.
        std::promise<decltype(f())> out;
        asio::post(io_, [&] { out.set_value(f()); });
        return out.get_future().get();
    }

    // Declared first, and so destroyed last, because both servers' threads write to it until they
    // are joined.
    testing::Arrivals seen_;
    PlainServer plain_{seen_};
    testing::TlsLoopbackServer tls_{[this](testing::TlsStream& stream) { serve(stream, seen_); }};
    std::filesystem::path ca_file_ = temp_path("ca.pem");
    // Stands before `client_` so that the CA path is already set when the client is built, and is
    // restored after the client is gone.
    ScopedCaFile trust_{ca_file_};
    asio::io_context io_;
    // Without this guard run() would return at once, as the thread starts before the first request
    // is spawned.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::optional<HttpClient> client_{std::in_place, io_.get_executor()};
    std::thread runner_;
};

TEST_P(HttpClientTest, AnswersWithStatusAndBody) {
    HttpRequest post = request("/echo");
    post.method = "POST";
    post.body = R"({"a":1})";
    post.headers = {{"content-type", "application/json"}, {"expect", ""}};
    auto posted = run(post);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, R"(POST {"a":1})");

    // An error status is still a reply: the result holds a value with status 404, not an
    // HttpError.
    auto missing = run(request("/nowhere"));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);

    HttpRequest put = request("/echo");
    put.method = "PUT";
    put.body = "x";
    auto put_reply = run(put);
    ASSERT_TRUE(put_reply);
    EXPECT_EQ(put_reply->body, "PUT x");
    EXPECT_EQ(client_->in_flight(), 0u);
}

TEST_P(HttpClientTest, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
    std::vector<std::future<HttpResult>> out;
    for (int i = 0; i < 40; ++i) {
        HttpRequest r = request("/echo");
        r.method = "POST";
        // The number in the body comes back through "/echo", so an answer handed to the wrong
        // request shows as a mismatch.
        r.body = "request " + std::to_string(i);
        out.push_back(start(std::move(r)));
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(out[i].wait_for(30s), std::future_status::ready) << i;
        auto reply = out[i].get();
        ASSERT_TRUE(reply) << i << ": " << reply.error().message;
        EXPECT_EQ(reply->body, "POST request " + std::to_string(i));
    }
}

TEST_P(HttpClientTest, BodiesPastTheCapAreRefusedAsTheyArrive) {
    // 3 MiB, or 3145728 bytes. A cap of exactly that many lets the body through and a cap of one
    // less refuses it, so the limit itself is still allowed.
    const std::size_t n = 3u << 20;
    HttpRequest fits = request("/big?n=" + std::to_string(n));
    fits.max_body_bytes = n;
    auto whole = run(fits);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body.size(), n);

    HttpRequest over = fits;
    over.max_body_bytes = n - 1;
    auto refused = run(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::too_large);
    EXPECT_EQ(refused.error().message, "the reply is larger than " + std::to_string(n - 1) + " bytes");

    // Streamed to a reader: every byte once, nothing kept; a reader that
    // says no ends it.
    std::size_t streamed = 0;
    HttpRequest sink = fits;
    // Runs on the client's runtime thread. The count needs no lock, because the test reads it
    // after the future has delivered the result.
    sink.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
    };
    auto sunk = run(sink);
    ASSERT_TRUE(sunk);
    EXPECT_EQ(streamed, n);
    EXPECT_TRUE(sunk->body.empty());
    sink.on_body = [](std::string_view) { return false; };
    auto stopped = run(sink);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailure::refused);
}

TEST_P(HttpClientTest, ARequestPastItsTimeLimitEndsAndItsConnectionCloses) {
    HttpRequest r = request("/hang");
    r.timeout = 300ms;
    auto reply = run(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::timed_out);
    EXPECT_NE(reply.error().message.find("timed out"), std::string::npos) << reply.error().message;
    // The returned error alone would not show that the connection was dropped; the server's note
    // does.
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang"));
}

TEST_P(HttpClientTest, AGivenUpRequestIsTakenOffAtOnceAndItsConnectionClosed) {
    asio::cancellation_signal signal;
    auto done = start(request("/hang"), signal.slot());
    // Waiting for the arrival makes sure the signal meets a request that is already on the wire,
    // not one that has yet to start.
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/hang"));
    EXPECT_EQ(client_->in_flight(), 1u);
    // Emitted on the runtime the request was spawned on, as `||` does.
    const std::size_t left = on_runtime([&] {
        // Emission and count share one handler on a runtime with a single thread, so no other
        // handler runs between them. A count of 0 means the request was taken off within emit()
        // itself.
        signal.emit(asio::cancellation_type::terminal);
        return client_->in_flight();
    });
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto reply = done.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::cancelled);
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang"));
}

TEST_P(HttpClientTest, StoppingEndsEveryRequestAndRefusesLaterOnes) {
    auto first = start(request("/hang"));
    auto second = start(request("/hang"));
    // Both must have arrived before the stop; otherwise one of them could end as a later request
    // and prove nothing about running ones.
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/hang", 2));
    client_->stop();
    for (auto* done : {&first, &second}) {
        ASSERT_EQ(done->wait_for(20s), std::future_status::ready);
        auto reply = done->get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, HttpFailure::stopped);
    }
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang", 2));
    // The client object still exists after stop(); a new request gets the same `stopped` error and
    // no connection is needed for it.
    auto later = run(request("/echo"));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, HttpFailure::stopped);
}

TEST_P(HttpClientTest, AShortRequestIsAnsweredWhileALongOneWaits) {
    auto long_one = start(request("/held"));
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/held"));
    for (int i = 0; i < 3; ++i) {
        auto short_one = run(request("/echo"));
        ASSERT_TRUE(short_one) << short_one.error().message;
        // The default method is GET and the body is empty, which leaves "GET " with its trailing
        // blank.
        EXPECT_EQ(short_one->body, "GET ");
    }
    // Shows that the long request was still waiting after the three short ones had finished.
    // Without this check the test would also pass if it had been answered early.
    EXPECT_EQ(long_one.wait_for(0s), std::future_status::timeout);
    seen_.release();
    ASSERT_EQ(long_one.wait_for(20s), std::future_status::ready);
    auto reply = long_one.get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "held");
}

TEST_P(HttpClientTest, TheHeadReachesItsReaderBeforeTheBody) {
    struct Head {
        long status = 0;
        std::optional<std::uint64_t> length;
        // Body bytes already streamed when the head came; 0 proves that the head was first.
        std::size_t body_before = 0;
    };
    std::vector<Head> heads;
    std::size_t streamed = 0;
    HttpRequest r = request("/big?n=5000");
    r.on_head = [&](long status, std::optional<std::uint64_t> length) {
        heads.push_back({status, length, streamed});
        return true;
    };
    r.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
    };
    auto reply = run(r);
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].status, 200);
    EXPECT_EQ(heads[0].length, std::optional<std::uint64_t>(5000));
    EXPECT_EQ(heads[0].body_before, 0u);
    EXPECT_EQ(streamed, 5000u);

    // Without a body the head still comes, as the exchange ends.
    heads.clear();
    HttpRequest empty = request("/big?n=0");
    // The copied reader still writes to `heads`. `body_before` is not checked this time, since
    // `streamed` keeps its 5000 from the first exchange.
    empty.on_head = r.on_head;
    ASSERT_TRUE(run(empty));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].length, std::optional<std::uint64_t>(0));

    // A head refused ends the exchange before any body is read, with or
    // without one.
    for (const char* target : {"/big?n=100", "/big?n=0"}) {
        HttpRequest refused = request(target);
        std::size_t pieces = 0;
        refused.on_head = [](long, std::optional<std::uint64_t>) { return false; };
        // Counts the piece, then accepts it. A count that stays 0 shows that the refusal came from
        // the head and not from this reader.
        refused.on_body = [&](std::string_view) { return ++pieces, true; };
        auto no = run(refused);
        ASSERT_FALSE(no) << target;
        EXPECT_EQ(no.error().kind, HttpFailure::refused) << target;
        EXPECT_EQ(pieces, 0u) << target;
    }
}

// The client on a runtime of its own, waited for from plain threads.
TEST_P(HttpClientTest, ARuntimeAnswersBlockingCallersAndStopsThemAtOnce) {
    HttpRuntime runtime;
    std::vector<std::future<HttpResult>> answers;
    for (int i = 0; i < 4; ++i) {
        // runtime.request() blocks its caller, so std::launch::async gives each call a thread of
        // its own; a deferred call would run one by one inside get().
        answers.push_back(std::async(std::launch::async, [&, i] {
            HttpRequest r = request("/echo");
            r.method = "POST";
            r.body = std::to_string(i);
            return runtime.request(std::move(r));
        }));
    }
    for (int i = 0; i < 4; ++i) {
        auto reply = answers[i].get();
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->body, "POST " + std::to_string(i));
    }

    // From a handler on the runtime's own thread: refused, not a deadlock.
    std::promise<HttpResult> inside;
    // The runtime's thread would have to wait for work that it alone can do. The call must return
    // an error, which the promise carries out to the test.
    boost::asio::post(runtime.executor(), [&] { inside.set_value(runtime.request(request("/echo"))); });
    auto refused = inside.get_future();
    ASSERT_EQ(refused.wait_for(20s), std::future_status::ready);
    auto own = refused.get();
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().message, "a blocking request on the HTTP client's own thread");

    // Declared after `runtime`, so this future, whose destructor waits for its thread, goes first
    // and the thread does not outlive the runtime it uses.
    auto hanging = std::async(std::launch::async, [&] { return runtime.request(request("/hang")); });
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/hang"));
    runtime.stop();
    ASSERT_EQ(hanging.wait_for(20s), std::future_status::ready);
    auto stopped = hanging.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailure::stopped);
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang"));
    auto later = runtime.request(request("/echo"));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, HttpFailure::stopped);
}

// Runs the fixture's tests once for each value: true uses the TLS server and appears as "https",
// false the plain one as "http".
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// Verification is never off: a server whose CA is not trusted, or plain
// http where only https is allowed, gets no request through.
TEST(HttpClient, RefusesUntrustedServersAndPlainHttpUnlessAllowed) {
    testing::Arrivals seen;
    testing::TlsLoopbackServer server([&](testing::TlsStream& stream) { serve(stream, seen); });
    PlainServer plain(seen);
    // A second, unrelated CA: the file is valid, but it did not sign the certificate of the server
    // above.
    auto other = installer::test::make_tls_material();
    const auto other_ca = temp_path("other-ca.pem");
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed on as the trusted CA.
        std::ofstream(other_ca) << other.ca_pem;
    }
    ScopedCaFile trust(other_ca);
    asio::io_context io;
    HttpClient client(io.get_executor());
    // Runs the loop on the test's own thread until the request is done. run() leaves the context
    // stopped when it runs out of work; without restart() the second call would return at once and
    // get() would block for good.
    auto fetch = [&](HttpRequest r) {
        auto done = asio::co_spawn(io, client.request(std::move(r)), asio::use_future);
        io.restart();
        io.run();
        return done.get();
    };
    HttpRequest https;
    https.url = server.origin() + "/echo";
    auto untrusted = fetch(https);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, HttpFailure::failed);
    {
        // The server's threads write this map, hence the lock. Zero arrivals show that the
        // handshake failed before a request was sent; the check comes before the plain server,
        // which shares `seen`, gets one.
        std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.arrived["/echo"], 0);
    }

    HttpRequest plain_request;
    plain_request.url = plain.origin() + "/echo";
    auto refused = fetch(plain_request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::failed);
    // The same request with this one flag changed succeeds, so the flag was what had stopped it.
    plain_request.allow_plain_http = true;
    auto allowed = fetch(plain_request);
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_EQ(allowed->body, "GET ");
    std::filesystem::remove(other_ca);
}


// A plain HTTP peer on 127.0.0.1 for many short connections, all on one
// thread: "/now" is answered at once on a kept connection; anything else is
// never answered and the connection held until the client closes it.
class QuickServer {
public:
    QuickServer() {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        // The longest backlog the system offers, since the tests below open connections by the
        // thousand in a burst.
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        // Spawned before the thread starts, so run() finds work and does not return at once.
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::jthread([this] { io_.run(); });
    }
    // The accept loop does not end by itself, so the context is stopped. `thread_` is the last
    // member and is destroyed first, which joins it before the acceptor and the context go.
    ~QuickServer() { io_.stop(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted) co_return;
            // An accept that fails for another reason than the abort is skipped and the loop goes
            // on, so one bad connection does not end the server.
            if (!ec) asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket socket) {
        static constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        // Kept between requests: `n` counts the bytes through the blank line, and erasing just
        // those leaves the start of a following request in place.
        std::string buffer;
        for (;;) {
            auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                           asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // The blank after "/now" makes the match exact, so "/nowhere" would not count. The
            // test must come before the erase that removes the request line.
            const bool now = buffer.starts_with("GET /now ");
            buffer.erase(0, n);
            if (!now) {
                char byte;
                // Nothing more is expected from the client, so this waits for its close. Returning
                // then destroys the socket.
                co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
            (void)written;
            if (write_ec) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

// Requests that end, counted as they end, with what was wrong with any of them.
class Endings {
public:
    void ended(std::string fault = {}) {
        std::lock_guard guard(lock_);
        ++ended_;
        // Keeps the first ten faults while `ended_` counts on, so a broad failure still reaches
        // its total and prints a short list.
        if (!fault.empty() && faults_.size() < 10) faults_.push_back(std::move(fault));
        changed_.notify_all();
    }
    // True once `count` ended; false when the limit passed first.
    bool wait(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        // The predicate is checked before the first wait too, so endings that came earlier are not
        // missed.
        return changed_.wait_for(guard, limit, [&] { return ended_ >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return ended_;
    }
    std::vector<std::string> faults() {
        std::lock_guard guard(lock_);
        return faults_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t ended_ = 0;
    std::vector<std::string> faults_;
};

// The client and its waiters on one runtime of four threads, the waiters
// on strands of it, as the web server runs them.
class CancelledRequests : public ::testing::Test {
protected:
    // The strands are complete before a thread starts, and the vector is not changed afterwards,
    // so strand() can read it without a lock.
    CancelledRequests() {
        for (int i = 0; i < 8; ++i) strands_.push_back(asio::make_strand(io_));
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~CancelledRequests() override {
        // Anything still out ends here, so a lost request fails the test
        // rather than holding it.
        client_.stop();
        work_.reset();
        // Clearing joins the threads, which return once the remaining work has drained. This
        // happens while the client, the strands and `endings_` that their handlers use still
        // exist.
        threads_.clear();
    }

    HttpRequest request(std::size_t i) const {
        HttpRequest r;
        // Every third one has its answer on the way while it is given up.
        r.url = server_.origin() + (i % 3 == 0 ? "/now" : "/held");
        r.allow_plain_http = true;
        // Far past the test's own limit: only the cancellation ends a held one.
        r.timeout = 10min;
        return r;
    }
    // A held request may only end cancelled; an answered one either way.
    static std::string fault(std::size_t i, const HttpResult& reply) {
        // Cancelled is fine for every request. A 200 passes just for multiples of 3: request 4
        // answered with 200 gives the fault "request 4: HTTP 200".
        if (!reply && reply.error().kind == HttpFailure::cancelled) return {};
        if (reply && i % 3 == 0 && reply->status == 200 && reply->body == "ok") return {};
        return fmt::format("request {}: {}", i, reply ? fmt::format("HTTP {}", reply->status) : reply.error().message);
    }
    // Eight strands shared in turn, so requests 1, 9 and 17 are serialised with each other while
    // other strands run beside them.
    const asio::strand<asio::io_context::executor_type>& strand(std::size_t i) const { return strands_[i % strands_.size()]; }

    static constexpr std::size_t count = 2000;
    static constexpr std::chrono::seconds limit{60};

    QuickServer server_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    HttpClient client_{io_.get_executor()};
    std::vector<asio::strand<asio::io_context::executor_type>> strands_;
    Endings endings_;
    std::vector<std::jthread> threads_;
};

TEST_F(CancelledRequests, EveryRequestGivenUpThroughItsSlotEndsAtOnce) {
    // Awaited by a coroutine (which takes terminal cancellation only) or
    // straight from a handler bound to the strand with each kind; given up
    // at once, a turn of its strand later, or a moment later (its
    // connection likely open by then).
    const asio::cancellation_type types[] = {asio::cancellation_type::terminal, asio::cancellation_type::partial,
                                             asio::cancellation_type::total};
    for (std::size_t i = 0; i < count; ++i) {
        // Start, emission and completion of one request happen on its strand, because a
        // cancellation_signal must not be used from two threads at once.
        asio::post(strand(i), [this, i, type = types[i % 3]] {
            auto signal = std::make_shared<asio::cancellation_signal>();
            // Holds the signal, so the slot stays valid until the request has completed.
            auto end = [this, i, signal](HttpResult reply) { endings_.ended(fault(i, reply)); };
            if (i % 2 == 0) {
                asio::co_spawn(strand(i), client_.request(request(i)),
                               asio::bind_cancellation_slot(signal->slot(), [this, i, end](std::exception_ptr e, HttpResult reply) {
                                   // An exception counts as an ending too; otherwise the wait
                                   // would run to its limit and hide the cause.
                                   if (e) return endings_.ended(fmt::format("request {}: an exception", i));
                                   end(std::move(reply));
                               }));
            } else {
                client_.async_request(request(i), asio::bind_executor(strand(i), asio::bind_cancellation_slot(signal->slot(), end)));
            }
            // Even requests are awaited by a coroutine and get terminal; odd ones get the kind
            // picked by i % 3. Request 5 is odd and 5 % 3 is 2, so it gets total.
            const auto emitted = i % 2 == 0 ? asio::cancellation_type::terminal : type;
            // Evaluated as (i % 8) / 2: remainders 0 to 3 emit at once, 4 and 5 a turn later, 6
            // and 7 after the timer. Request 13 has remainder 5, so it posts its emission. Both
            // ways of awaiting occur in each group.
            switch (i % 8 / 2) {
                case 0:
                case 1:
                    signal->emit(emitted);
                    break;
                case 2:
                    asio::post(strand(i), [signal, emitted] { signal->emit(emitted); });
                    break;
                default: {
                    auto timer = std::make_shared<asio::steady_timer>(strand(i), 1ms);
                    // The handler holds the timer as well. If the timer were destroyed at the end
                    // of this block, its wait would be aborted and the signal would go out early,
                    // as the error code is ignored.
                    timer->async_wait([signal, timer, emitted](boost::system::error_code) { signal->emit(emitted); });
                }
            }
        });
    }
    ASSERT_TRUE(endings_.wait(count, limit)) << endings_.count() << " of " << count << " ended";
    EXPECT_EQ(endings_.faults(), std::vector<std::string>{});
    // Checked right after the last ending, so a request must be off the client's list by the time
    // its handler runs.
    EXPECT_EQ(client_.in_flight(), 0u);
}

TEST_F(CancelledRequests, EveryRequestLosingARaceToAnEndedWaitEndsAtOnce) {
    // The other side: a timer that already expired, or a wait that ends
    // without waiting at all; on either side of `||`.
    auto expired = []() -> asio::awaitable<void> {
        // The clock's epoch lies in the past, so the wait is over when it begins, but its
        // completion still goes through the executor; `ended` below finishes without suspending.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point{});
        co_await timer.async_wait(asio::use_awaitable);
    };
    auto ended = []() -> asio::awaitable<void> { co_return; };
    for (std::size_t i = 0; i < count; ++i) {
        // co_spawn keeps the lambda alive while its coroutine runs, so the captures stay valid
        // across each co_await.
        asio::co_spawn(strand(i), [this, i, expired, ended]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            // Alternates with i while the side below changes every second i, so four requests in a
            // row cover both waits on both sides.
            auto other = i % 2 == 0 ? expired() : ended();
            std::size_t winner = 0;
            if (i % 4 < 2) {
                // `||` cancels the loser and then waits for it to end, so a request that ignored
                // the cancellation would hang here and be missing from the count. Index 0 is the
                // left side, which makes `winner` 0 for the request and 1 for the other wait.
                winner = (co_await (client_.request(request(i)) || std::move(other))).index();
            } else {
                // The sides are swapped, so the index is turned round: if the wait wins on the
                // left, index 0 becomes `winner` 1.
                winner = 1 - (co_await (std::move(other) || client_.request(request(i)))).index();
            }
            // The held request cannot win; an answered one may.
            endings_.ended(winner == 1 || i % 3 == 0 ? std::string() : fmt::format("request {} won", i));
        }, [this, i](std::exception_ptr e) {
            // Reached with `e` set when the body threw before it could report; a normal end was
            // already counted there, so it is not counted twice.
            if (e) endings_.ended(fmt::format("request {}: an exception", i));
        });
    }
    ASSERT_TRUE(endings_.wait(count, limit)) << endings_.count() << " of " << count << " ended";
    EXPECT_EQ(endings_.faults(), std::vector<std::string>{});
    EXPECT_EQ(client_.in_flight(), 0u);
}

}  // namespace
}  // namespace velvary::net
