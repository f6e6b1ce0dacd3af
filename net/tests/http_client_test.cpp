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

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/arrivals.hpp"
#include "support/tls_loopback_server.hpp"

namespace velvary::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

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
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(stream, buffer, req, ec);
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
            stream.read_some(asio::buffer(&byte, 1), ec);
            seen.note(seen.closed_unanswered, path);
            return;
        } else if (path == "/held") {
            seen.wait_released();
            res.body() = "held";
        } else {
            res.result(http::status::not_found);
        }
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec) return;
    }
}

// Plain HTTP on 127.0.0.1, a thread per connection.
class PlainServer {
public:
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
                if (ec) return;
                std::lock_guard guard(lock_);
                const int fd = socket.native_handle();
                open_.push_back(fd);
                connections_.emplace_back([this, fd, s = std::move(socket)]() mutable {
                    beast::tcp_stream stream(std::move(s));
                    serve(stream, seen_);
                    std::lock_guard done(lock_);
                    open_.remove(fd);
                });
            }
        });
    }
    ~PlainServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        accepting_.join();
        seen_.release();
        {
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

class ScopedCaFile {
public:
    explicit ScopedCaFile(const std::filesystem::path& file) : old_(velvary::net::tls_ca_file()) {
        velvary::net::set_tls_ca_file(file.string());
    }
    ~ScopedCaFile() { velvary::net::set_tls_ca_file(old_); }

private:
    std::optional<std::string> old_;
};

std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("velvary-http-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + "-" + name);
}

// Both servers, the client on a runtime of its own, and the test's requests
// spawned there.
class HttpClientTest : public ::testing::TestWithParam<bool> {
protected:
    HttpClientTest() {
        tls_.write_ca_file(ca_file_);
        runner_ = std::thread([this] { io_.run(); });
    }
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
        r.allow_plain_http = !tls();
        r.timeout = 20s;
        return r;
    }

    std::future<HttpResult> start(HttpRequest r, asio::cancellation_slot slot = {}) {
        return asio::co_spawn(io_, client_->request(std::move(r)), asio::bind_cancellation_slot(slot, asio::use_future));
    }
    HttpResult run(HttpRequest r) {
        auto done = start(std::move(r));
        if (done.wait_for(30s) != std::future_status::ready) return std::unexpected(HttpError{HttpFailure::failed, "no answer in 30 s"});
        return done.get();
    }
    // Runs on the client's runtime and waits for it.
    template <class F>
    auto on_runtime(F f) {
        std::promise<decltype(f())> out;
        asio::post(io_, [&] { out.set_value(f()); });
        return out.get_future().get();
    }

    testing::Arrivals seen_;
    PlainServer plain_{seen_};
    testing::TlsLoopbackServer tls_{[this](testing::TlsStream& stream) { serve(stream, seen_); }};
    std::filesystem::path ca_file_ = temp_path("ca.pem");
    ScopedCaFile trust_{ca_file_};
    asio::io_context io_;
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
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang"));
}

TEST_P(HttpClientTest, AGivenUpRequestIsTakenOffAtOnceAndItsConnectionClosed) {
    asio::cancellation_signal signal;
    auto done = start(request("/hang"), signal.slot());
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/hang"));
    EXPECT_EQ(client_->in_flight(), 1u);
    // Emitted on the runtime the request was spawned on, as `||` does.
    const std::size_t left = on_runtime([&] {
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
    ASSERT_TRUE(seen_.wait(seen_.arrived, "/hang", 2));
    client_->stop();
    for (auto* done : {&first, &second}) {
        ASSERT_EQ(done->wait_for(20s), std::future_status::ready);
        auto reply = done->get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, HttpFailure::stopped);
    }
    EXPECT_TRUE(seen_.wait(seen_.closed_unanswered, "/hang", 2));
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
        EXPECT_EQ(short_one->body, "GET ");
    }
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
    boost::asio::post(runtime.executor(), [&] { inside.set_value(runtime.request(request("/echo"))); });
    auto refused = inside.get_future();
    ASSERT_EQ(refused.wait_for(20s), std::future_status::ready);
    auto own = refused.get();
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().message, "a blocking request on the HTTP client's own thread");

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

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// Verification is never off: a server whose CA is not trusted, or plain
// http where only https is allowed, gets no request through.
TEST(HttpClient, RefusesUntrustedServersAndPlainHttpUnlessAllowed) {
    testing::Arrivals seen;
    testing::TlsLoopbackServer server([&](testing::TlsStream& stream) { serve(stream, seen); });
    PlainServer plain(seen);
    auto other = installer::test::make_tls_material();
    const auto other_ca = temp_path("other-ca.pem");
    {
        std::ofstream(other_ca) << other.ca_pem;
    }
    ScopedCaFile trust(other_ca);
    asio::io_context io;
    HttpClient client(io.get_executor());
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
        std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.arrived["/echo"], 0);
    }

    HttpRequest plain_request;
    plain_request.url = plain.origin() + "/echo";
    auto refused = fetch(plain_request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::failed);
    plain_request.allow_plain_http = true;
    auto allowed = fetch(plain_request);
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_EQ(allowed->body, "GET ");
    std::filesystem::remove(other_ca);
}

}  // namespace
}  // namespace velvary::net
