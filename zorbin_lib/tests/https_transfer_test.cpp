// One exchange with another server, on the program's HTTP client: replies
// with any status, redirects left unfollowed, and a body past its limit
// either cut or refused. Without the program's client nothing is sent.
#include "velvary/zorbin/client/https_transfer.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "velvary/net/http_runtime.hpp"

using namespace velvary::zorbin;
namespace server = velvary::installer::test;

namespace {

TEST(HttpsTransfer, RepliesCutsAndRefusals) {
    server::TestServer http;
    server::Response hello;
    hello.body = "hello, world";
    http.serve("/hello", hello);
    http.serve("/moved", server::redirect_to(http.url("/hello")));
    velvary::net::HttpRuntime program;

    struct Case {
        const char* name;
        std::string target;
        std::size_t limit;
        bool cut;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"whole", "/hello", 64, false, "200 hello, world"},
        {"at the limit", "/hello", 12, false, "200 hello, world"},
        {"cut", "/hello", 5, true, "200 hello"},
        {"refused", "/hello", 5, false, "failed response body larger than 5 bytes"},
        {"a redirect is a reply", "/moved", 64, false, "302 "},
    };
    for (const auto& c : cases) {
        HttpsTransfer transfer;
        transfer.url = http.url(c.target);
        transfer.allow_plain_http = true;
        transfer.max_body_bytes = c.limit;
        transfer.cut_long_body = c.cut;
        transfer.http = &program;
        auto reply = https_transfer(transfer);
        const std::string seen =
            reply ? std::to_string(reply->status) + " " + reply->body : "failed " + reply.error().message;
        EXPECT_EQ(seen, c.outcome) << c.name;
    }
    EXPECT_EQ(http.requests("/hello"), 4);

    // Plain http only when asked for.
    HttpsTransfer plain;
    plain.url = http.url("/hello");
    plain.http = &program;
    auto refused = https_transfer(plain);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().no_client);
    EXPECT_EQ(http.requests("/hello"), 4);

    // No client given: no client is made for the exchange, and nothing is sent.
    HttpsTransfer alone;
    alone.url = http.url("/hello");
    alone.allow_plain_http = true;
    auto unsent = https_transfer(alone);
    ASSERT_FALSE(unsent);
    EXPECT_TRUE(unsent.error().no_client);
    EXPECT_EQ(unsent.error().message, "no HTTP client was given");
    EXPECT_EQ(http.requests("/hello"), 4);
}

}  // namespace
