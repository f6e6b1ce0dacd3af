#include "velvary/local_web/server/cloud_http.hpp"

#include <cstdlib>
#include <functional>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct Sink {
    std::string body;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > cloud_reply_limit) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

// Asked between a transfer's steps: true ends it (the waiter gave up).
using Abandoned = std::function<bool()>;

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandoned = static_cast<const Abandoned*>(user);
    return (*abandoned && (*abandoned)()) ? 1 : 0;
}

CloudResult post_blocking(const std::string& url, const std::string& body, const std::optional<std::string>& bearer,
                          std::chrono::milliseconds timeout, const Abandoned& abandoned = {}) {
    if (!curl_ready()) return std::unexpected(CloudNoResponse{"the HTTP client could not start"});
    Easy easy;
    if (!easy.handle) return std::unexpected(CloudNoResponse{"the HTTP client could not start"});
    CURL* curl = easy.handle;
    char message[CURL_ERROR_SIZE] = {};
    Sink sink;
    easy.headers = curl_slist_append(easy.headers, "content-type: application/json");
    // Curl sends its own "Expect: 100-continue" for larger bodies; the
    // service answers the request itself.
    easy.headers = curl_slist_append(easy.headers, "expect:");
    std::string authorization;
    if (bearer) {
        authorization = "authorization: Bearer " + *bearer;
        easy.headers = curl_slist_append(easy.headers, authorization.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read this variable itself; every TLS client here does.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    // This machine's own addresses never go through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // A request nobody waits for any more is ended, not left to run its time out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abandoned);

    const CURLcode code = curl_easy_perform(curl);
    if (sink.too_large) return std::unexpected(CloudNoResponse{"the reply is larger than 16 MiB"});
    if (code != CURLE_OK) {
        return std::unexpected(CloudNoResponse{*message ? std::string(message) : std::string(curl_easy_strerror(code))});
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return CloudReply{status, std::move(sink.body)};
}

// Two pools, never torn down: a request still running at exit must not be
// joined from a destructor, and no runtime's end waits for it. The room's
// short requests (registration, polls, tickets, pickups) have theirs; long
// ones (an assistant's model step may take 90 seconds) theirs, so a poll
// never waits behind one.
std::shared_ptr<asio::thread_pool> request_pool(std::chrono::milliseconds timeout) {
    static asio::thread_pool* room = new asio::thread_pool(2);
    static asio::thread_pool* slow = new asio::thread_pool(2);
    asio::thread_pool* pool = timeout > cloud_request_timeout ? slow : room;
    return std::shared_ptr<asio::thread_pool>(pool, [](asio::thread_pool*) {});
}

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, CloudResult)>;

// The way back from the pool to one waiting coroutine. The channel lives on
// the waiter's runtime and goes with the waiter (also when that runtime
// ends first); a request finishing later finds it gone and drops its answer.
struct Exchange {
    std::mutex lock;
    std::optional<Channel> channel;
};

struct DropExchange {
    std::shared_ptr<Exchange> exchange;
    ~DropExchange() {
        std::lock_guard guard(exchange->lock);
        exchange->channel.reset();
    }
};

}  // namespace

CloudHttp::CloudHttp(std::chrono::milliseconds timeout) : timeout_(timeout), pool_(request_pool(timeout)) {}

CloudResult CloudHttp::post_json_blocking(const std::string& url, const std::string& body,
                                          const std::optional<std::string>& bearer) const {
    return post_blocking(url, body, bearer, timeout_);
}

asio::awaitable<CloudResult> CloudHttp::post_json(std::string url, std::string body,
                                                  std::optional<std::string> bearer) const {
    // A wait given up (the losing side of `||`) ends at once; the request
    // runs out on the pool.
    auto exchange = std::make_shared<Exchange>();
    exchange->channel.emplace(co_await asio::this_coro::executor, 1);
    DropExchange drop{exchange};
    asio::post(*pool_, [exchange, url = std::move(url), body = std::move(body), bearer = std::move(bearer),
                        timeout = timeout_] {
        const Abandoned abandoned = [&exchange] {
            std::lock_guard guard(exchange->lock);
            return !exchange->channel.has_value();
        };
        CloudResult result = post_blocking(url, body, bearer, timeout, abandoned);
        std::lock_guard guard(exchange->lock);
        if (exchange->channel) exchange->channel->try_send(boost::system::error_code{}, std::move(result));
    });
    auto [ec, result] = co_await exchange->channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(CloudNoResponse{"the request was given up"});
    co_return std::move(result);
}

}  // namespace velvary::local_web
