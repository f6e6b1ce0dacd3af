#pragma once
// The one HTTP client of the cloud bridge: POSTs with a JSON body to the
// cloud lobby service over libcurl. Certificates are always verified against
// the system's store, or the file named by SSL_CERT_FILE when it is set;
// redirects are never followed (a redirect is a reply like any other).

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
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

class CloudHttp {
public:
    explicit CloudHttp(std::chrono::milliseconds timeout = cloud_request_timeout);

    // POST `url` with content type application/json; with a token, the
    // header "authorization: Bearer <token>". Blocks up to the time limit.
    CloudResult post_json_blocking(const std::string& url, const std::string& body,
                                   const std::optional<std::string>& bearer) const;

    // The same on the client's own threads (long requests apart from the
    // room's short ones); resumes on the caller's executor. An abandoned wait
    // ends the request at its next step.
    boost::asio::awaitable<CloudResult> post_json(std::string url, std::string body,
                                                  std::optional<std::string> bearer) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
    std::shared_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace velvary::local_web
