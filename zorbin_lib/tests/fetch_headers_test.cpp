/*
 * Tests the headers that sign a request in an agent's name, the rules for when they are sent, and
 * the agents themselves. The signature covers the subject and a timestamp and can be verified with
 * the public key sent beside it. Origin comparison decides whether a URL belongs to the agent's
 * own server; for another server, or without HTTPS, the header list comes back empty rather than
 * as an error.
 */
#include "velvary/zorbin/fetch_headers.hpp"

#include "velvary/zorbin/resource.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

TEST(FetchHeaders, SignedOverSubjectAndTimestamp) {
    Agent agent = Agent::generate(std::nullopt);
    auto headers = signed_request_headers("https://example.test/r", agent, 1234).value();
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0], (Header{"x-zorbin-public-key", agent.public_key}));
    EXPECT_EQ(headers[1].first, "x-zorbin-signature");
    // An Ed25519 signature has 64 bytes, which is 86 characters of base64 without padding.
    EXPECT_EQ(headers[1].second.size(), 86u);
    // The signed text is the subject, one space and the timestamp in decimal. A change to that
    // format breaks verification on the receiving side.
    EXPECT_TRUE(verify_message("https://example.test/r 1234", headers[1].second, agent.public_key));
    EXPECT_EQ(headers[2], (Header{"x-zorbin-timestamp", "1234"}));
    EXPECT_EQ(headers[3], (Header{"x-zorbin-agent", "zorbin:agent:" + agent.public_key}));

    // The copies keep the first agent whole. Signing needs a private key, and that key must belong
    // to the public key being announced.
    Agent public_only = agent;
    public_only.private_key.reset();
    EXPECT_EQ(signed_request_headers("s", public_only, 1).error().message, "No private key in agent");
    Agent mismatched = agent;
    mismatched.public_key = Agent::generate(std::nullopt).public_key;
    EXPECT_EQ(signed_request_headers("s", mismatched, 1).error().message, "Public key does not match private key");
}

TEST(FetchHeaders, OriginComparisons) {
    // Origins are compared by scheme, host and port: the case of the host is ignored and a missing
    // port means the scheme's default, here 443. A zorbin: identifier names no host and is
    // accepted for any server, but a bare path is not.
    EXPECT_TRUE(subject_on_server("https://Example.TEST/x", Subject::parse("https://example.test:443/y")));
    EXPECT_FALSE(subject_on_server("https://example.test/x", Subject::parse("http://example.test/y")));
    EXPECT_FALSE(subject_on_server("https://example.test/x", Subject::parse("https://example.test:8443/y")));
    EXPECT_TRUE(subject_on_server("https://anywhere.test/", Subject::parse("zorbin:abc")));
    EXPECT_FALSE(subject_on_server("https://example.test/", Subject::parse("/local/path")));

    // Even identical URLs are not the same HTTP origin when the scheme is ftp.
    EXPECT_FALSE(same_http_origin("ftp://example.test/", "ftp://example.test/"));
    EXPECT_TRUE(same_http_origin("http://example.test/a", "http://example.test:80/b"));
    EXPECT_FALSE(same_http_origin("http://example.test/", "https://example.test/"));
    EXPECT_FALSE(same_http_origin("not a url", "https://example.test/"));
}

TEST(FetchHeaders, SentOnlyToTheAgentsOwnServerOverHttps) {
    Agent agent = Agent::generate(std::nullopt);
    struct Case {
        std::string url;
        std::optional<std::string> home;
        bool signed_headers;
    };
    // Signing needs an HTTPS URL, a known home server and a matching origin. The third row matches
    // its home exactly and still gets no headers, because it uses plain HTTP.
    const Case cases[] = {
        {"https://home.test/r", "https://home.test", true},
        {"https://home.test:443/r", "https://home.test/", true},
        {"http://home.test/r", "http://home.test", false},
        {"https://other.test/r", "https://home.test", false},
        {"https://home.test/r", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto headers = fetch_headers_for(c.url, "zorbin:thing", agent, c.home, 5).value();
        EXPECT_EQ(!headers.empty(), c.signed_headers);
    }
    EXPECT_EQ(new_http_client_builder().request_timeout, std::chrono::seconds(10));
}

TEST(Agents, KeysAndResource) {
    Agent a = Agent::generate("Velvary host");
    // The key's 32 bytes take 43 characters of unpadded base64.
    EXPECT_EQ(a.public_key.size(), 43u);
    auto again = Agent::new_from_private_key(std::nullopt, *a.private_key).value();
    EXPECT_EQ(again.public_key, a.public_key);
    EXPECT_NE(Agent::generate(std::nullopt).subject.fmt(), a.subject.fmt());
    auto r = a.to_resource().value();
    EXPECT_EQ(r.find(property_url("name"))->fmt(), "Velvary host");
    EXPECT_EQ(r.find(property_url("publicKey"))->fmt(), a.public_key);
    EXPECT_EQ(r.get_classes(), std::vector<std::string>{class_url("Agent")});
    EXPECT_FALSE(Agent::generate(std::nullopt).to_resource().value().find(property_url("name")));
    // "AAAA" is valid base64 but decodes to three bytes, so the length check is what refuses it.
    EXPECT_EQ(Agent::new_from_private_key(std::nullopt, "AAAA").error().message, "Ed25519 private key must be 32 bytes");
}

}  // namespace
}  // namespace velvary::zorbin
