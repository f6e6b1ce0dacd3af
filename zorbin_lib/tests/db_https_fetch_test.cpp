// The fetcher the store uses in earnest, against an HTTPS server on
// 127.0.0.1 whose certificate a throw-away CA signed: certificates are
// checked, redirects are not followed, and a body that breaks off or passes
// the limit is refused;
// and against a plain HTTP server for public reads.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/net/http_runtime.hpp"
#include "test_server.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::CertFile;
using db_test::FileStore;
namespace server = velvary::installer::test;

namespace {

const std::string name = property_url("name");

server::Response body(std::string text) {
    server::Response r;
    r.body = std::move(text);
    return r;
}

}  // namespace

TEST(DbHttpsFetch, WhatTheRealFetcherAcceptsAndRefuses) {
    server::TlsMaterial tls = server::make_tls_material();
    server::TestServer https(&tls);
    FileStore s;
    s.db->set_fetcher(std::make_shared<CurlFetcher>(std::make_shared<velvary::net::HttpRuntime>()));
    CertFile trust(s.dir.file("ca.pem"), tls.ca_pem);

    const std::string good = https.url("/good");
    https.serve("/good", body(R"({"@id":")" + good + R"(",")" + name + R"(":"fetched"})"));
    auto fetched = s.db->get_resource(Subject::parse(good));
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->get(name)->fmt(), "fetched");
    EXPECT_TRUE(s.db->has_resource(good));

    https.serve("/moved", server::redirect_to(good));
    auto moved = s.db->fetch_remote_resource(https.url("/moved"), std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message.starts_with("Could not fetch url '" + https.url("/moved") + "'. Status: 302"))
        << moved.error().message;
    EXPECT_EQ(https.requests("/good"), 1);

    // A status other than 200 is named with its standard reason, whatever
    // phrase the server sent; past the head, a body that breaks off or
    // passes the limit is a response that cannot be read.
    server::Response gone = body("gone");
    gone.status = "404 Nope";
    https.serve("/gone", gone);
    server::Response cut = body(std::string(100, 'x'));
    cut.cut_after = 10;
    https.serve("/cut", cut);
    https.serve("/big", body(std::string(max_fetch_body_bytes + 1, ' ')));
    struct Refusal {
        std::string target;
        std::string message;
        bool whole;  // else the client's own text follows
    };
    for (const Refusal& r : {
             Refusal{"/gone", "Could not fetch url '" + https.url("/gone") + "'. Status: 404 Not Found. Body: gone", true},
             Refusal{"/cut", "Could not parse HTTP response for " + https.url("/cut") + ": ", false},
             Refusal{"/big",
                     "Could not parse HTTP response for " + https.url("/big") + ": response body larger than 4194304 bytes",
                     true},
         }) {
        SCOPED_TRACE(r.target);
        auto refused = s.db->fetch_remote_resource(https.url(r.target), std::nullopt);
        ASSERT_FALSE(refused);
        if (r.whole) {
            EXPECT_EQ(refused.error().message, r.message);
        } else {
            EXPECT_TRUE(refused.error().message.starts_with(r.message)) << refused.error().message;
            EXPECT_GT(refused.error().message.size(), r.message.size()) << "the client says why";
        }
        EXPECT_FALSE(s.db->has_resource(https.url(r.target)));
    }

    // The limit itself is fine (the body is then not a resource).
    https.serve("/limit", body(std::string(max_fetch_body_bytes, ' ')));
    auto limit = s.db->fetch_remote_resource(https.url("/limit"), std::nullopt);
    ASSERT_FALSE(limit);
    EXPECT_TRUE(limit.error().message.starts_with("Error parsing body of ")) << limit.error().message;
}

TEST(DbHttpsFetch, AnUntrustedCertificateFailsTheFetch) {
    server::TlsMaterial tls = server::make_tls_material();
    server::TlsMaterial other = server::make_tls_material();
    server::TestServer https(&tls);
    FileStore s;
    s.db->set_fetcher(std::make_shared<CurlFetcher>(std::make_shared<velvary::net::HttpRuntime>()));
    CertFile trust(s.dir.file("ca.pem"), other.ca_pem);
    const std::string url = https.url("/a");
    https.serve("/a", body(R"({"@id":")" + url + R"(",")" + name + R"(":"x"})"));
    auto fetched = s.db->fetch_remote_resource(url, std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().message.starts_with("Error when fetching " + url + ": ")) << fetched.error().message;
    EXPECT_FALSE(s.db->has_resource(url));
}

// A read of a subject on a plain-http server fetches it, stores it and the
// further resources its server answered with, and serves the next read from
// the store.
TEST(DbHttpsFetch, APublicFetchOverHttpStoresTheAnswer) {
    server::TestServer http;
    FileStore s;
    // The program's client, as the daemon gives it; the store hands it on.
    auto runtime = std::make_shared<velvary::net::HttpRuntime>();
    s.db->set_fetcher(std::make_shared<CurlFetcher>(runtime));
    EXPECT_EQ(s.db->http_runtime(), runtime);
    // One given for the posts goes before the fetcher's.
    auto posts = std::make_shared<velvary::net::HttpRuntime>();
    s.db->set_http_runtime(posts);
    EXPECT_EQ(s.db->http_runtime(), posts);
    s.db->set_http_runtime(nullptr);
    EXPECT_EQ(s.db->http_runtime(), runtime);
    const std::string a = http.url("/a");
    const std::string b = http.url("/b");
    const std::string c = http.url("/c");
    auto json = [](const std::string& subject, const std::string& value) {
        return R"({"@id":")" + subject + R"(",")" + name + R"(":")" + value + R"("})";
    };
    http.serve("/a", body("[" + json(a, "asked") + "," + json(b, "second") + "," + json(c, "third") + "]"));
    auto fetched = s.db->get_resource(Subject::parse(a));
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->get(name)->fmt(), "asked");
    for (const auto& [subject, value] : std::vector<std::pair<std::string, std::string>>{{b, "second"}, {c, "third"}}) {
        auto stored = s.db->load_resource(subject);
        ASSERT_TRUE(stored) << subject;
        EXPECT_EQ(stored->get(name)->fmt(), value);
    }
    ASSERT_TRUE(s.db->get_resource(Subject::parse(a)));
    ASSERT_TRUE(s.db->get_resource(Subject::parse(b)));
    EXPECT_EQ(http.requests("/a"), 1);
    EXPECT_EQ(http.requests("/b"), 0);
}
