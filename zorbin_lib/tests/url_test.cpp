/*
 * Runs tables of URL text through the parser and checks the serialised result, the separate
 * components or the error text. The accepted cases show which spellings collapse into one
 * canonical form, and the refused ones mark the edges of the same rules. The last test covers the
 * function that reduces a URL to its root, whose failures come either from the parser or from a
 * URL that parses but has no root to keep.
 */
#include "velvary/zorbin/url.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

TEST(Url, ParsesAndSerialisesAbsoluteUrls) {
    struct Case {
        std::string_view input;
        std::string_view serialised;
    };
    // IPv4 hosts are reduced to four decimal parts: 0300 is octal for 192, in 0x7f.1 the last part
    // fills the three remaining bytes, and 3232235521 is 192*2^24 + 168*2^16 + 1, hence
    // 192.168.0.1. In IPv6 the first of two equally long zero runs is shortened, so
    // 1:0:0:2:0:0:3:0 gives 1::2:0:0:3:0. The literals around "cher" are split because a hex
    // escape takes in every hex digit after it, and \xbc would swallow the c.
    const Case cases[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:443", "https://example.com/"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/", "wss://h/"},
        {"ftp://h:21/", "ftp://h/"},
        {"http://h:0/", "http://h:0/"},
        {"http://h:/", "http://h/"},
        {"foo://h:80/", "foo://h:80/"},
        {"  http://h/a b\t\n  ", "http://h/a%20b"},
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e%2E/c", "http://h/c"},
        {"http://h/a/..", "http://h/"},
        {"http://h\\a\\b", "http://h/a/b"},
        {"http:example.com/x", "http://example.com/x"},
        {"http:///h//x", "http://h//x"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://a@b@h/", "http://a%40b@h/"},
        {"http://h/?q=a b'c#f g", "http://h/?q=a%20b%27c#f%20g"},
        {"foo://h/?q='x'", "foo://h/?q='x'"},
        {"http://h/{x}`y`", "http://h/%7Bx%7D%60y%60"},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
        {"http://%41.com/", "http://a.com/"},
        {"http://b\xc3\xbc" "cher.example/", "http://xn--bcher-kva.example/"},
        {"http://B\xc3\x9c" "CHER.example/", "http://xn--bcher-kva.example/"},
        {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
        {"http://192.168.0.1/", "http://192.168.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0300.0250.0.1/", "http://192.168.0.1/"},
        {"http://3232235521/", "http://192.168.0.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[2001:DB8:0:0:1:0:0:1]:8080/", "http://[2001:db8::1:0:0:1]:8080/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"urn:ISBN:0-486-27557-4", "urn:ISBN:0-486-27557-4"},
        {"data:text/plain,hi there", "data:text/plain,hi there"},
        {"foo:/a/../b", "foo:/b"},
        {"foo://", "foo://"},
        {"foo://H/P", "foo://H/P"},
        {"zorbin:agent:abc?drive=x#f", "zorbin:agent:abc?drive=x#f"},
        {"internal:/notes/1", "internal:/notes/1"},
        {"internal:team:/notes/1", "internal:team:/notes/1"},
        {"file:///C:/x/../y", "file:///C:/y"},
        {"file://localhost/etc", "file:///etc"},
        {"file:/tmp/a", "file:///tmp/a"},
        {"file://C|/x", "file:///C:/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        // The assertion ends the test before the dereference below, and the error is only
        // evaluated when parsing has failed.
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->serialize(), c.serialised);
    }
}

TEST(Url, Components) {
    auto url = Url::parse("https://user:pw@Host.example:8080/a/b?x=1#frag").value();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "user");
    EXPECT_EQ(url.password(), "pw");
    // The host comes back in lower case, while user name, password and path keep their spelling.
    EXPECT_EQ(url.host(), std::optional<std::string>("host.example"));
    EXPECT_EQ(url.port(), std::optional<std::uint16_t>(8080));
    EXPECT_EQ(url.path(), "/a/b");
    EXPECT_EQ(url.query(), std::optional<std::string>("x=1"));
    EXPECT_EQ(url.fragment(), std::optional<std::string>("frag"));
    EXPECT_FALSE(url.cannot_be_a_base());

    // Without slashes after the scheme, the rest is an opaque path: a@b is not split into user and
    // host, and the host is absent rather than empty.
    auto mail = Url::parse("mailto:a@b").value();
    EXPECT_TRUE(mail.cannot_be_a_base());
    EXPECT_FALSE(mail.host().has_value());
    EXPECT_EQ(mail.path(), "a@b");

    // A port equal to the scheme's default is reported as absent even when it was written out, so
    // a caller that needs the number has to fall back on default_port.
    EXPECT_EQ(Url::parse("https://h:443/").value().port(), std::nullopt);
    EXPECT_EQ(default_port("https"), std::optional<std::uint16_t>(443));
    // An empty result does not tell a known scheme without a port, such as file, from an unknown
    // one such as foo.
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("foo"), std::nullopt);
}

TEST(Url, Refusals) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "relative URL without a base"},
        {"/notes", "relative URL without a base"},
        {"notes/1", "relative URL without a base"},
        {"1http://h/", "relative URL without a base"},
        {"example.com", "relative URL without a base"},
        {"http://", "empty host"},
        {"http:///", "empty host"},
        {"http://u@/", "empty host"},
        {"http://:80/", "empty host"},
        {"foo://:80/", "empty host"},
        {"http://h:65536/", "invalid port number"},
        {"http://h:8a/", "invalid port number"},
        {"http://h:-1/", "invalid port number"},
        {"http://a b/", "invalid domain character"},
        {"http://a%25b/", "invalid domain character"},
        {"http://a<b/", "invalid domain character"},
        {"foo://a b/", "invalid domain character"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://1.2.3.09/", "invalid IPv4 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[12345::]/", "invalid IPv6 address"},
        {"http://xn--a.example/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        // The streamed text is evaluated only if the assertion fails, which is when the URL holds
        // a value, so dereferencing it there is valid.
        ASSERT_FALSE(url.has_value()) << url->serialize();
        EXPECT_EQ(url.error(), c.error);
    }
}

TEST(NormalizeUrl, KeepsOnlyTheRoot) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Path and query are replaced by a single slash, but a fragment survives, as the first case
    // shows, and so do user name, password and a port other than the default.
    const Case cases[] = {
        {"https://example.com/a/b?x=1#frag", "https://example.com/#frag"},
        {"https://example.com/a/b?x=1", "https://example.com/"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com/", "https://example.com/"},
        {"https://example.com:443/x", "https://example.com/"},
        {"http://example.com:80", "http://example.com/"},
        {"https://example.com:8443/x", "https://example.com:8443/"},
        {"http://User:Pw@EXAMPLE.com:8080/x", "http://User:Pw@example.com:8080/"},
        {"wss://hub.example/sync", "wss://hub.example/"},
        {"http://127.0.0.1:7912/api?q", "http://127.0.0.1:7912/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_url(c.input).value(), c.expected);
    }
    // The first four inputs fail in the parser and its text is passed on unchanged. The mailto and
    // data URLs do parse, but have an opaque path instead of a host and root, and are refused with
    // a message that quotes the URL.
    const Case failures[] = {
        {"/just/a/path", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://h:99999/", "invalid port number"},
        {"mailto:someone@example.com", "Url mailto:someone@example.com is not valid."},
        {"data:text/plain,x", "Url data:text/plain,x is not valid."},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.input);
        auto r = normalize_url(c.input);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.expected);
        // Both kinds of failure share one error type, so only the message tells them apart.
        EXPECT_EQ(r.error().error_type, ZorbinErrorType::OtherError);
    }
}

}  // namespace
}  // namespace velvary::zorbin
