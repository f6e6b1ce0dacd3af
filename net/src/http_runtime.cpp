#include "velvary/net/http_runtime.hpp"

#include <future>

namespace velvary::net {

HttpRuntime::HttpRuntime()
    : work_(boost::asio::make_work_guard(io_)),
      client_(std::make_shared<HttpClient>(io_.get_executor())),
      thread_([this] { io_.run(); }) {}

HttpRuntime::~HttpRuntime() { stop(); }

HttpResult HttpRuntime::request(HttpRequest request) {
    if (io_.get_executor().running_in_this_thread())
        return std::unexpected(HttpError{HttpFailure::failed, "a blocking request on the HTTP client's own thread"});
    std::promise<HttpResult> reply;
    auto answered = reply.get_future();
    {
        // Started under the lock: a request begun before stop() holds the
        // runtime's work, so its answer is still delivered.
        std::lock_guard guard(lock_);
        if (stopped_) return std::unexpected(HttpError{HttpFailure::stopped, "the HTTP client was stopped"});
        client_->async_request(std::move(request), [&reply](HttpResult result) { reply.set_value(std::move(result)); });
    }
    return answered.get();
}

void HttpRuntime::stop() {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        stopped_ = true;
    }
    // The answers of stopped requests are delivered before the thread ends:
    // io_context::run() returns only once they are out.
    client_->stop();
    work_.reset();
    // From a handler on the runtime the thread ends by itself once it returns.
    if (thread_.joinable() && !io_.get_executor().running_in_this_thread()) thread_.join();
}

}  // namespace velvary::net
