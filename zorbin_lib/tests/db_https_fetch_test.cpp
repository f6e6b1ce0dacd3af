// The fetcher the store uses in earnest, against an HTTPS server on
// 127.0.0.1 whose certificate a throw-away CA signed: certificates are
// checked, redirects are not followed, and a body past the limit is refused.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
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
    s.db->set_fetcher(std::make_shared<CurlFetcher>());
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

    https.serve("/big", body(std::string(max_fetch_body_bytes + 1, ' ')));
    auto big = s.db->fetch_remote_resource(https.url("/big"), std::nullopt);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message,
              "Error when fetching " + https.url("/big") + ": response body larger than 4194304 bytes");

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
    s.db->set_fetcher(std::make_shared<CurlFetcher>());
    CertFile trust(s.dir.file("ca.pem"), other.ca_pem);
    const std::string url = https.url("/a");
    https.serve("/a", body(R"({"@id":")" + url + R"(",")" + name + R"(":"x"})"));
    auto fetched = s.db->fetch_remote_resource(url, std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().message.starts_with("Error when fetching " + url + ": ")) << fetched.error().message;
    EXPECT_FALSE(s.db->has_resource(url));
}
