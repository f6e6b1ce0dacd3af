// Room codes and the live-control client (loopback only).

#include "velvary/local_web/join_code.hpp"
#include "velvary/local_web/live_control.hpp"

#include "http_runtime.hpp"
#include "run_now.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velvary::local_web {
namespace {

// Checks how bytes become join codes and which addresses the live-control client accepts, both
// when the address comes from a token file and when a request is sent. The LiveControlFile fixture
// writes token files into its own folder for live_control_client, while the LiveControlHttp tests
// give URLs straight to send. One of those talks to OneShotServer, a real socket served from a
// second thread, whose captured request may be read only once that thread has been joined.
TEST(JoinCode, BytesModulo32IntoTheAlphabet) {
    // 200 % 32 is 8, which gives J; 255 % 32 is 31, which gives 9, as byte 31 does; 32 wraps to 0
    // and gives A.
    const std::array<std::uint8_t, 5> bytes{0, 31, 32, 200, 255};
    EXPECT_EQ(encode_join_code(bytes), "A9AJ9");
    const std::array<std::uint8_t, 6> more{8, 23, 24, 14, 7, 63};
    EXPECT_EQ(encode_join_code(more), "JZ2QH9");
    EXPECT_EQ(encode_join_code({}), "");
}

class LiveControlFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep folders apart when tests run at the same time in
        // separate processes.
        dir_ = std::filesystem::temp_directory_path() /
               ("velvary-live-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(std::string_view content) {
        const auto path = dir_ / "live-control.json";
        // The stream is a temporary, so it is flushed and closed when this statement ends and the
        // caller can read the whole file. A second write replaces the first.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The URL goes into the JSON unescaped, so it must hold no quotes or backslashes.
    std::filesystem::path token_for(std::string_view url) {
        return write(R"({"url":")" + std::string(url) + R"(","token":"secret"})");
    }

    std::filesystem::path dir_;
    testing::ClientRuntime http_;
};

// Spelling does not decide: upper case, a shortened IPv4 form and a fully written IPv6 loopback
// pass, while a name that merely starts with localhost does not. A URL that can't be parsed, such
// as one with an unclosed bracket, gets a different message from one with the wrong scheme or
// host.
TEST_F(LiveControlFile, AcceptsOnlyPlainHttpOnThisComputer) {
    const struct {
        std::string url;
        std::string outcome;
    } cases[] = {
        {"http://localhost:4100/mcp", "ok"},
        {"http://127.0.0.1:9/", "ok"},
        {"http://[::1]:8080/a?b=c", "ok"},
        {"HTTP://LOCALHOST/", "ok"},
        {"http://127.1/", "ok"},
        {"http://[0:0:0:0:0:0:0:1]/", "ok"},
        {"https://127.0.0.1/", "Live control must be on this computer"},
        {"http://192.168.1.5/", "Live control must be on this computer"},
        {"http://localhost.example/", "Live control must be on this computer"},
        {"ws://127.0.0.1/", "Live control must be on this computer"},
        {"no url at all", "Bad live-control address"},
        {"http://[::1/", "Bad live-control address"},
    };
    for (const auto& c : cases) {
        auto live = live_control_client(token_for(c.url), http_.client());
        EXPECT_EQ(live ? std::string("ok") : live.error(), c.outcome) << c.url;
        if (live) {
            EXPECT_EQ(live->token, "secret");
        }
    }
}

// A missing file, a folder, broken JSON, a missing token and a url of the wrong type share one
// message, so callers can't tell them apart.
TEST_F(LiveControlFile, WithoutAReadableTokenFileTheLiveControlIsNotRunning) {
    EXPECT_EQ(live_control_client(dir_ / "absent.json", http_.client()).error(), "The game's live control is not running");
    EXPECT_EQ(live_control_client(dir_, http_.client()).error(), "The game's live control is not running");
    for (std::string_view content : {"", R"({"url":"http://127.0.0.1/"})", "{", R"({"url":1,"token":"t"})"}) {
        EXPECT_EQ(live_control_client(write(content), http_.client()).error(), "The game's live control is not running") << content;
    }
}

TEST_F(LiveControlFile, NeedsAnHttpClient) {
    EXPECT_EQ(live_control_client(token_for("http://127.0.0.1:9/"), nullptr).error(), "No HTTP client");
}

TEST(LiveControlHttp, RefusesOtherAddressesBeforeSending) {
    testing::ClientRuntime http;
    auto client = LiveControlHttp::create(http.client());
    ASSERT_TRUE(client) << client.error();
    // Unroutable documentation addresses: anything sent would hang or fail with a connection error.
    for (std::string_view url : {"http://192.0.2.1:9/", "http://[2001:db8::1]/", "https://localhost/", "http://example.invalid/"}) {
        auto r = run_now(client->send(HttpRequest{"POST", std::string(url), {}, "{}"}));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "Live control must be on this computer") << url;
    }
    EXPECT_EQ(run_now(client->send(HttpRequest{"GET", "nonsense", {}, ""})).error(), "Bad live-control address");
}

// One connection on 127.0.0.1: keeps the request, answers with a redirect.
class OneShotServer {
public:
    // Port 0 lets the kernel pick a free port, which getsockname reads back. listen comes before
    // the thread starts, so a client can connect before accept is reached.
    OneShotServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        // serve uses fd_, so it has to finish before the socket is closed.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string request() {
        // Joining makes request_ final before it is read. Call this once: a second join on the
        // same thread throws.
        thread_.join();
        return request_;
    }

private:
    void serve() {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        for (;;) {
            const auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            request_.append(buf, static_cast<std::size_t>(n));
            const auto head_end = request_.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const auto cl = request_.find("Content-Length: ");
            // 16 is the length of the header name with its colon and space, and stoul stops at the
            // line end. For the 7-byte body {"a":1} reading ends at head_end + 4 + 7 bytes;
            // waiting for the client to close instead would stall both sides.
            const std::size_t length = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
            if (request_.size() >= head_end + 4 + length) break;
        }
        // The Location leads back to this port, where no second connection is accepted, so a
        // client that followed it would not end up with this 302.
        const std::string answer = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port_) +
                                   "/elsewhere\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
        ::send(conn, answer.data(), answer.size(), 0);
        ::close(conn);
    }

    int fd_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

TEST(LiveControlHttp, TalksToLoopbackWithoutProxyOrRedirects) {
    // A proxy in the environment would swallow the request.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    OneShotServer server;
    testing::ClientRuntime http;
    auto client = LiveControlHttp::create(http.client());
    ASSERT_TRUE(client) << client.error();
    auto r = run_now(client->send(HttpRequest{"POST", "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp",
                                              {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}},
                                              R"({"a":1})"}));
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, "hi");
    const std::string seen = server.request();
    // A client sends an HTTP proxy the full URL in the request line, so the bare path shows a
    // direct connection.
    EXPECT_TRUE(seen.starts_with("POST /mcp HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nAuthorization: Bearer secret\r\n"), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"a\":1}")) << seen;
}

TEST(LiveControlHttp, HasTheFixedTimeout) { EXPECT_EQ(LiveControlHttp::timeout, std::chrono::seconds(40)); }

}  // namespace
}  // namespace velvary::local_web
