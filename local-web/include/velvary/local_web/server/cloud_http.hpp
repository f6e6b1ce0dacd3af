#pragma once
// The cloud bridge's requests: POSTs with a JSON body to the cloud lobby
// service, https only, through the web server's one HTTP client (see
// velvary/net/http_client.hpp: certificates always verified, SSL_CERT_FILE
// honoured). Redirects are never followed (a redirect is a reply like any
// other).

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace velvary::net {
class HttpClient;
}

namespace velvary::local_web {

inline constexpr std::chrono::seconds cloud_request_timeout{10};
// Cloud replies larger than this are cut off and count as no response.
inline constexpr std::size_t cloud_reply_limit = 16 * 1024 * 1024;

struct CloudReply {
    long status = 0;
    std::string body;
};

// No response: the connection, TLS or time limit failed. `cause` is the
// client's own description, fit for a log line (it never holds a token).
struct CloudNoResponse {
    std::string cause;
};

using CloudResult = std::expected<CloudReply, CloudNoResponse>;

// A handle on the web server's client with this request kind's time limit;
// copies share the client.
class CloudHttp {
public:
    // No client: every request fails with "the HTTP client could not start".
    CloudHttp() = default;
    explicit CloudHttp(std::shared_ptr<net::HttpClient> client,
                       std::chrono::milliseconds timeout = cloud_request_timeout);

    // POST `url` with content type application/json; with a token, the
    // header "authorization: Bearer <token>". Cancelled (the losing side of
    // `||`), the request ends at once.
    boost::asio::awaitable<CloudResult> post_json(std::string url, std::string body,
                                                  std::optional<std::string> bearer) const;

    // The same client with another time limit (an assistant's step).
    CloudHttp with_timeout(std::chrono::milliseconds timeout) const { return CloudHttp(client_, timeout); }
    std::chrono::milliseconds timeout() const { return timeout_; }
    // The client itself, for other requests on it (a game's live control).
    const std::shared_ptr<net::HttpClient>& client() const { return client_; }

private:
    std::shared_ptr<net::HttpClient> client_;
    std::chrono::milliseconds timeout_ = cloud_request_timeout;
};

}  // namespace velvary::local_web
