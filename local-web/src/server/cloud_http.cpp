#include "velvary/local_web/server/cloud_http.hpp"

#include <fmt/format.h>

#include "velvary/net/http_client.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

// Everything by value: the coroutine starts later, when its handle may be gone.
asio::awaitable<CloudResult> post_cloud_json(std::shared_ptr<net::HttpClient> client, std::chrono::milliseconds timeout,
                                             std::string url, std::string body, std::optional<std::string> bearer) {
    if (!client) co_return std::unexpected(CloudNoResponse{"the HTTP client could not start"});
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    // Curl sends its own "Expect: 100-continue" for larger bodies; the
    // service answers the request itself.
    request.headers.emplace_back("expect", "");
    if (bearer) request.headers.emplace_back("authorization", fmt::format("Bearer {}", *bearer));
    request.body = std::move(body);
    request.timeout = timeout;
    request.max_body_bytes = cloud_reply_limit;
    auto reply = co_await client->request(std::move(request));
    if (reply) co_return CloudReply{reply->status, std::move(reply->body)};
    switch (reply.error().kind) {
        case net::HttpFailure::too_large:
            co_return std::unexpected(CloudNoResponse{"the reply is larger than 16 MiB"});
        case net::HttpFailure::cancelled:
        case net::HttpFailure::stopped:
            co_return std::unexpected(CloudNoResponse{"the request was given up"});
        default:
            co_return std::unexpected(CloudNoResponse{std::move(reply.error().message)});
    }
}

}  // namespace

CloudHttp::CloudHttp(std::shared_ptr<net::HttpClient> client, std::chrono::milliseconds timeout)
    : client_(std::move(client)), timeout_(timeout) {}

asio::awaitable<CloudResult> CloudHttp::post_json(std::string url, std::string body,
                                                  std::optional<std::string> bearer) const {
    return post_cloud_json(client_, timeout_, std::move(url), std::move(body), std::move(bearer));
}

}  // namespace velvary::local_web
