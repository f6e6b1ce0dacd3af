#pragma once
// One HTTPS exchange through the program's HTTP client
// (velvary/net/http_client.hpp), set up the same way for every request the
// library makes to another server: https (plain http only where the caller
// allows it), certificates verified against the system store or
// SSL_CERT_FILE, no redirects followed, a time limit and a bounded reply body. Blocking: never on the client's own thread.
// No client is ever made here: without the program's, nothing is sent.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velvary::net {
class HttpRuntime;
}

namespace velvary::zorbin {

struct HttpsTransfer {
    std::string method = "GET";
    std::string url;
    // Each as "Name: value"; "Name:" takes out a header the client would add.
    std::vector<std::string> headers;
    std::optional<std::string> body;
    std::size_t max_body_bytes = 4u << 20;
    // A reply body past the limit: cut to the limit, or fail the exchange.
    bool cut_long_body = false;
    std::chrono::milliseconds timeout{10'000};
    // Plain http:// too, for a caller that uses an address as its user gave it.
    bool allow_plain_http = false;
    // The program's client; unset, the exchange fails without sending.
    net::HttpRuntime* http = nullptr;
};

struct HttpsReply {
    long status = 0;
    // Read as UTF-8, invalid sequences replaced.
    std::string body;
};

// The failure of an exchange given no client.
inline constexpr std::string_view no_http_client_given = "no HTTP client was given";

struct HttpsFailure {
    // No client, or it could not start; otherwise the exchange itself failed.
    bool no_client = false;
    std::string message;
    // The reply's head was in: its body broke off or passed the limit.
    bool after_head = false;
};

// Any status is a reply; a transport failure (or a body over the limit, unless cut) is a failure.
std::expected<HttpsReply, HttpsFailure> https_transfer(const HttpsTransfer& transfer);

}  // namespace velvary::zorbin
