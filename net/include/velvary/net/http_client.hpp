#pragma once
// The one outgoing HTTP(S) client: libcurl's multi interface driven by the
// socket and timer waits of an Asio executor, so any number of requests run
// at once without a thread of their own and a long one never holds up a
// short one. Certificates are always verified, against the system's store or,
// when SSL_CERT_FILE is set, against that file alone. Loopback addresses never
// go through a proxy.
//
// A request ends at once, its transfer taken off the multi handle and its
// connection closed, when the awaiting operation is cancelled (its
// cancellation slot, e.g. the losing side of `||`) or the client stops.
// Stop or destroy the client before its executor's io_context goes, and
// before the executors of any waiters still waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::net {

struct HttpRequest {
    // GET, HEAD, POST or any other method name.
    std::string method = "GET";
    std::string url;
    // Sent as "name: value"; an empty value takes out a header the client
    // would add on its own (e.g. {"expect", ""}).
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // The whole exchange, connection included.
    std::chrono::milliseconds timeout{30'000};
    // Set: connecting alone may take at most this long (else curl's own
    // limit, inside `timeout`).
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Reply bodies past this size end the exchange as `too_large`, checked
    // as the body arrives.
    std::size_t max_body_bytes = 16u << 20;
    // Plain http:// as well as https://; a redirect from https never leads
    // to plain http.
    bool allow_plain_http = false;
    // 0: a redirect is a reply like any other.
    unsigned max_redirects = 0;
    // Set: each piece of the body goes here as it arrives and the reply's
    // body stays empty; false ends the exchange as `refused`. Called while
    // the client is busy: it must not call the client.
    std::function<bool(std::string_view)> on_body;
    // Set: called once the final reply's head is in, before its first body
    // piece (or, without a body, as the exchange ends), with its status and
    // its stated length; false ends the exchange as `refused`. The same
    // rules as `on_body`.
    std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

enum class HttpFailure {
    failed,     // no reply: address, connection, TLS, protocol
    timed_out,  // the request's timeout passed
    too_large,  // the body passed max_body_bytes
    refused,    // on_body said no
    cancelled,  // the waiter gave up
    stopped,    // the client stopped
};

struct HttpError {
    HttpFailure kind = HttpFailure::failed;
    // For a log line; never holds a header or a body.
    std::string message;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
public:
    // Sockets and timers wait on `executor`; completions go to each
    // waiter's own executor.
    explicit HttpClient(boost::asio::any_io_executor executor);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    template <BOOST_ASIO_COMPLETION_TOKEN_FOR(void(HttpResult)) Token = boost::asio::use_awaitable_t<>>
    auto async_request(HttpRequest request, Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(HttpResult)>(
            [this](auto handler, HttpRequest request) { start(std::move(request), std::move(handler)); }, token,
            std::move(request));
    }

    boost::asio::awaitable<HttpResult> request(HttpRequest request) {
        return async_request(std::move(request), boost::asio::use_awaitable);
    }

    // Ends every request in flight (each answers `stopped`) and every later
    // one at once; closes the connections kept for reuse. Idempotent.
    void stop();

    // Requests not answered yet.
    std::size_t in_flight() const;

private:
    struct Impl;
    void start(HttpRequest request, boost::asio::any_completion_handler<void(HttpResult)> handler);
    std::shared_ptr<Impl> impl_;
};

}  // namespace velvary::net
