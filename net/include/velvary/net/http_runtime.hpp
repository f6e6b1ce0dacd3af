#pragma once
// The HTTP client on a runtime of its own: one owned thread running an
// io_context, for a program whose callers are plain threads (the installer's
// downloads, the launcher's updates, the store's sync) rather than
// coroutines. One per program; coroutines may await its client() directly.
//
// request() blocks the calling thread until the reply and refuses, rather
// than deadlocking, when called on the runtime's own thread. stop() (also on
// destruction) ends every request in flight at once, each answered
// `stopped`, and joins the thread.

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "velvary/net/http_client.hpp"

namespace velvary::net {

class HttpRuntime {
public:
    HttpRuntime();
    ~HttpRuntime();
    HttpRuntime(const HttpRuntime&) = delete;
    HttpRuntime& operator=(const HttpRuntime&) = delete;

    const std::shared_ptr<HttpClient>& client() const { return client_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // The reply, or the client's failure; `stopped` once stop() ran, and
    // `failed` ("a blocking request on the HTTP client's own thread") from a
    // handler running on this runtime.
    HttpResult request(HttpRequest request);

    // Idempotent.
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<HttpClient> client_;
    std::mutex lock_;
    bool stopped_ = false;
    std::jthread thread_;
};

}  // namespace velvary::net
