// JSON-RPC calls to a stand-in live-control server on 127.0.0.1 that keeps
// every request and answers each with the next scripted body.

#include "velvary/local_web/live_control.hpp"

#include "http_runtime.hpp"
#include "run_now.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace velvary::local_web {
namespace {

// Runs numbered JSON-RPC calls over a real loopback socket, then feeds reply texts straight to the
// reader without a network. A background thread accepts one connection per scripted body, in
// order, and stores what it received before answering. Reading the stored requests, or destroying
// the server, waits for that thread, so a test must make as many calls as it scripted bodies. The
// client gets its address and token through a token file, as in normal use of live_control_client.
class FakeLiveControl {
public:
    explicit FakeLiveControl(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because the thread uses the listening socket and walks bodies_, which must
        // not change from here on.
        thread_ = std::thread([this] {
            for (const auto& body : bodies_) serve(body);
        });
    }
    ~FakeLiveControl() {
        join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
    // The requests seen, once every scripted answer went out.
    const std::vector<std::string>& requests() {
        // requests_ is filled by the server thread without a lock; the join is what makes reading
        // it here correct.
        join();
        return requests_;
    }

private:
    void join() {
        // Both requests() and the destructor come through here, so a thread that is already joined
        // must be skipped.
        if (thread_.joinable()) thread_.join();
    }
    void serve(const std::string& body) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::string request;
        char buf[4096];
        for (;;) {
            const auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
            const auto head_end = request.find("\r\n\r\n");
            // recv may deliver any part of the request, so the length is looked for only once the
            // blank line after the headers has arrived.
            if (head_end == std::string::npos) continue;
            const auto cl = request.find("Content-Length: ");
            const std::size_t length = cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
            if (request.size() >= head_end + 4 + length) break;
        }
        // Stored even when the connection is then dropped, so the hang-up call counts among the
        // requests seen.
        requests_.push_back(request);
        if (body != "<hang up>") {
            // The status is not looked at.
            const std::string answer = "HTTP/1.1 500 Oops\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send(conn, answer.data(), answer.size(), 0);
        }
        ::close(conn);
    }

    std::vector<std::string> bodies_;
    std::vector<std::string> requests_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The request must contain the blank line that ends its headers; the 4 skips its two line breaks.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(LiveControlCalls, NumberedRequestsAndTheirReplies) {
    FakeLiveControl server({R"({"jsonrpc":"2.0","id":1,"result":{"instructions":"be nice"}})",
                            R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})",
                            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"Unknown tool"}})",
                            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":7}})", "not json", "<hang up>",
                            R"({"jsonrpc":"2.0","id":7})"});
    auto dir = std::filesystem::temp_directory_path() / ("velvary-rpc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "token.json") << R"({"url":")" << server.url() << R"(","token":"s3cret"})";
    testing::ClientRuntime http;
    auto control = live_control_client(dir / "token.json", http.client());
    // The file can go before the first call, since the address and token were already read into
    // control.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(control) << control.error();

    // All calls share one control, whose request number goes up by one each time. Failed calls use
    // up a number too: garbage takes 5 and the hang-up 6, so the last call is 7.
    auto call = [&](std::string method, json::Value params) { return run_now(json_rpc_call(*control, std::move(method), std::move(params))); };
    auto show = [](const std::expected<json::Value, std::string>& r) {
        return r ? "result " + json::to_string(*r) : "failed " + r.error();
    };
    EXPECT_EQ(show(call("initialize", json::parse(R"({"protocolVersion":"2025-06-18"})").value())),
              R"(result {"instructions":"be nice"})");
    EXPECT_EQ(show(call("tools/list", json::Value(json::Object{}))), R"(result {"tools":[]})");
    EXPECT_EQ(show(call("tools/call", json::Value(json::Object{}))), "failed Unknown tool");
    // An error without a text message is no failure: the absent result is null.
    EXPECT_EQ(show(call("tools/call", json::Value(json::Object{}))), "result null");
    EXPECT_EQ(show(call("tools/call", json::Value(json::Object{}))),
              "failed The game's live control answered garbage");
    // The server closes without sending a byte here, which is reported differently from an answer
    // that is not JSON.
    EXPECT_EQ(show(call("tools/call", json::Value(json::Object{}))),
              "failed The game's live control did not answer");
    EXPECT_EQ(show(call("tools/call", json::Value(json::Object{}))), "result null");

    const auto& seen = server.requests();
    // Must be an ASSERT, because the lines below index up to seen[6].
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_TRUE(seen[0].starts_with("POST /mcp HTTP/1.1\r\n")) << seen[0];
    EXPECT_NE(seen[0].find("\r\nauthorization: Bearer s3cret\r\n"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("\r\ncontent-type: application/json\r\n"), std::string::npos) << seen[0];
    // Compared as text, so the order of the keys matters as well as their values.
    EXPECT_EQ(body_of(seen[0]),
              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(body_of(seen[1]), R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
    EXPECT_EQ(body_of(seen[6]), R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})");
}

// An error object with a text message wins over a null result. An error that is not an object, or
// a reply that is an array, yields a null result and no failure. Only text that does not parse in
// full, including empty text and text with something after the closing brace, counts as garbage.
TEST(LiveControlCalls, RepliesReadWhole) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"result":[1,2]})", "result [1,2]"},
        {R"({"result":null,"error":{"message":"bad"}})", "failed bad"},
        {R"({"error":"plain"})", "result null"},
        {R"([{"result":1}])", "result null"},
        {R"({"result":1} x)", "failed The game's live control answered garbage"},
        {"", "failed The game's live control answered garbage"},
    };
    for (const auto& [body, shown] : cases) {
        auto r = read_json_rpc_reply(body);
        EXPECT_EQ(r ? "result " + json::to_string(*r) : "failed " + r.error(), shown) << body;
    }
}

}  // namespace
}  // namespace velvary::local_web
