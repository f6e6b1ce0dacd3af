// One exchange with another server, on the program's HTTP client or on one
// made for it: replies with any status, redirects left unfollowed, and a
// body past its limit either cut or refused.
#include "velvary/zorbin/client/https_transfer.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "velvary/net/http_runtime.hpp"

using namespace velvary::zorbin;
namespace server = velvary::installer::test;

namespace {

TEST(HttpsTransfer, RepliesCutsAndRefusalsOnEitherClient) {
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
    for (velvary::net::HttpRuntime* client : {static_cast<velvary::net::HttpRuntime*>(nullptr), &program}) {
        for (const auto& c : cases) {
            HttpsTransfer transfer;
            transfer.url = http.url(c.target);
            transfer.allow_plain_http = true;
            transfer.max_body_bytes = c.limit;
            transfer.cut_long_body = c.cut;
            transfer.http = client;
            auto reply = https_transfer(transfer);
            const std::string seen =
                reply ? std::to_string(reply->status) + " " + reply->body : "failed " + reply.error().message;
            EXPECT_EQ(seen, c.outcome) << c.name << (client ? " on the program's client" : " on its own");
        }
    }
    EXPECT_EQ(http.requests("/hello"), 8);

    // Plain http only when asked for.
    HttpsTransfer plain;
    plain.url = http.url("/hello");
    plain.http = &program;
    auto refused = https_transfer(plain);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().no_client);
    EXPECT_EQ(http.requests("/hello"), 8);
}

}  // namespace
