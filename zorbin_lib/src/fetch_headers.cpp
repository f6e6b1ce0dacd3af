/*
 * Decides which headers accompany a fetch and signs them with the agent's key. fetch_headers_for
 * is the gate: it compares the target with the home server through same_http_origin and only then
 * calls signed_request_headers. Origins are compared by scheme, host and port, with the scheme's
 * default port standing in for a missing one.
 */
#include "velvary/zorbin/fetch_headers.hpp"

#include "velvary/zorbin/url.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

std::optional<std::uint16_t> effective_port(const Url& url) {
    if (url.port()) return url.port();
    return default_port(url.scheme());
}

bool web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

HttpClientSettings new_http_client_builder() { return HttpClientSettings{}; }

Result<std::vector<Header>> signed_request_headers(std::string_view subject, const Agent& agent, std::int64_t now_ms) {
    std::string timestamp = std::to_string(now_ms);
    // The signature covers the subject, one space and the decimal timestamp, such as "S 1700" for
    // subject S at 1700 ms. The same timestamp string goes into a header, since a receiver needs
    // it to rebuild the signed text.
    std::string signed_text = std::string(subject) + " " + timestamp;
    if (!agent.private_key) return fail("No private key in agent");
    auto signature = sign_message(signed_text, *agent.private_key, agent.public_key);
    if (!signature) return std::unexpected(signature.error());
    return std::vector<Header>{
        {"x-zorbin-public-key", agent.public_key},
        {"x-zorbin-signature", std::move(*signature)},
        {"x-zorbin-timestamp", timestamp},
        {"x-zorbin-agent", agent.subject.fmt()},
    };
}

Result<std::vector<Header>> signed_request_headers(std::string_view subject, const Agent& agent) {
    return signed_request_headers(subject, agent, now_millis());
}

bool subject_on_server(std::string_view url, const Subject& subject) {
    // Accepted before url is parsed, so a DID subject passes even if url is malformed.
    if (is_did_subject(subject.fmt())) return true;
    auto a = Url::parse(url);
    if (!a) return false;
    auto b = Url::parse(subject.fmt());
    if (!b) return false;
    if (a->scheme() != b->scheme()) return false;
    if (a->host() != b->host()) return false;
    return effective_port(*a) == effective_port(*b);
}

bool same_http_origin(std::string_view a_text, std::string_view b_text) {
    auto a = Url::parse(a_text);
    auto b = Url::parse(b_text);
    if (!a || !b) return false;
    if (a->scheme() != "http" && a->scheme() != "https") return false;
    if (!web_scheme(b->scheme())) return false;
    return a->scheme() == b->scheme() && a->host() == b->host() && effective_port(*a) == effective_port(*b);
}

Result<std::vector<Header>> fetch_headers_for(std::string_view fetch_url, std::string_view subject, const Agent& agent,
                                              std::optional<std::string_view> home_server, std::int64_t now_ms) {
    if (!home_server) return std::vector<Header>{};
    auto url = Url::parse(fetch_url);
    // Not signing is a normal outcome and gives an empty list, not an error. A fetch over plain
    // http also ends here, whatever the home server is. A missing private key is reported only
    // past this point.
    if (!url || url->scheme() != "https" || !same_http_origin(fetch_url, *home_server)) return std::vector<Header>{};
    return signed_request_headers(subject, agent, now_ms);
}

}  // namespace velvary::zorbin
