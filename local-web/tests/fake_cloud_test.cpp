/*
 * Exercises the fake cloud over TLS on loopback, from the client's side. The request-and-reply
 * tests share one helper that builds its own TLS context from the cloud's CA file, while the
 * WebSocket test goes through the project's TLS client and so sets the process-wide trust first.
 * Each test starts its own cloud, sets up its routes before it connects, and then compares what
 * the client got, in two of them also with the request log.
 */
#include "fake_cloud.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "velvary/net/tls_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using velvary::local_web::testing::CloudSocket;
using velvary::local_web::testing::FakeCloud;
using velvary::local_web::testing::json_reply;

struct Answer {
    unsigned status = 0;
    std::string body;
};

// POSTs over one kept-alive connection that trusts only the fake's CA.
std::vector<Answer> post_all(const FakeCloud& cloud, const std::vector<std::string>& targets) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(cloud.ca_file().string());
    ctx.set_verify_mode(asio::ssl::verify_peer);
    velvary::net::testing::TlsStream stream(io, ctx);
    // Chain verification alone would accept any certificate of that CA; this also ties it to the
    // address dialled. It has to be set before the handshake, where the check takes place.
    SSL_set1_host(stream.native_handle(), "127.0.0.1");
    beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), cloud.port()});
    stream.handshake(asio::ssl::stream_base::client);
    std::vector<Answer> out;
    // Lives outside the loop because a read may take in bytes past the end of one response, and
    // the next read on this connection must start from them.
    beast::flat_buffer buffer;
    for (const auto& target : targets) {
        http::request<http::string_body> req{http::verb::post, target, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set("Authorization", "Bearer t-1");
        req.body() = R"({"n":1})";
        // Derives Content-Length from the body, so it comes after the body is set.
        req.prepare_payload();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        out.push_back({res.result_int(), res.body()});
    }
    return out;
}

TEST(FakeCloud, RepliesInScriptOrderKeepsTheLastAndLogsEveryRequest) {
    FakeCloud cloud;
    cloud.script("POST", "/v1/lobbies/register", {json_reply("", 500), json_reply(R"({"token":"a"})")});
    // The second target differs only by its query and still uses up the second reply, since routes
    // match on the path. The third request finds the script at its last reply and gets the token
    // again.
    auto answers = post_all(cloud, {"/v1/lobbies/register", "/v1/lobbies/register?x=1", "/v1/lobbies/register",
                                    "/v1/lobbies/poll"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].status, 500u);
    EXPECT_EQ(answers[1].status, 200u);
    EXPECT_EQ(answers[1].body, R"({"token":"a"})");
    EXPECT_EQ(answers[2].body, R"({"token":"a"})");
    EXPECT_EQ(answers[3].status, 404u);  // nothing scripted

    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].target, "/v1/lobbies/register?x=1");
    EXPECT_EQ(log[1].path, "/v1/lobbies/register");
    EXPECT_EQ(log[1].header("authorization"), "Bearer t-1");
    EXPECT_EQ(log[1].body, R"({"n":1})");
    // Three of the four: the one with a query counts, the poll has another path.
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/register").size(), 3u);
}

TEST(FakeCloud, AHandlerSeesTheRequest) {
    FakeCloud cloud;
    // Status 201 tells the handler's reply from the default 200, and the echoed body shows that
    // the request reached it whole.
    cloud.on("POST", "/echo", [](const velvary::local_web::testing::CloudRequest& r) {
        return json_reply(r.body, 201);
    });
    auto answers = post_all(cloud, {"/echo"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 201u);
    EXPECT_EQ(answers[0].body, R"({"n":1})");
}

TEST(FakeCloud, ServesWebSocketsToAClientTrustingItsCaFile) {
    FakeCloud cloud;
    cloud.on_websocket("/v1/lobbies/ws", [](CloudSocket& socket) {
        while (auto text = socket.read()) socket.write("echo:" + *text);
    });
    // Taken before the client context is made and held in a variable to the end of the test,
    // because its destructor puts the earlier trust back.
    auto trusted = cloud.trust();
    asio::io_context io;
    auto ctx = velvary::net::make_tls_client_context();
    ASSERT_TRUE(ctx) << ctx.error();
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            auto ws = co_await velvary::net::connect_wss(**ctx, "wss://127.0.0.1:" + std::to_string(cloud.port()) +
                                                                    "/v1/lobbies/ws?room=1");
            // The error text becomes the result, so the comparison below prints why the connection
            // failed.
            if (!ws) co_return "connect: " + ws.error();
            (*ws)->text(true);
            co_await (*ws)->async_write(asio::buffer(std::string("hi")), asio::use_awaitable);
            beast::flat_buffer buffer;
            co_await (*ws)->async_read(buffer, asio::use_awaitable);
            co_return beast::buffers_to_string(buffer.data());
        },
        asio::use_future);
    // Returns once the coroutine has ended, so the future is ready below; an exception thrown
    // inside comes out of its get().
    io.run();
    EXPECT_EQ(done.get(), "echo:hi");
    auto log = cloud.requests("GET", "/v1/lobbies/ws");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/lobbies/ws?room=1");
}

}  // namespace
