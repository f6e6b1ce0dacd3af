#pragma once
// The web server's HTTP client on a runtime of the test's own, so cloud
// requests can be awaited from any other runtime (run_now's, a task's).

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "velvary/local_web/server/cloud_http.hpp"
#include "velvary/net/http_client.hpp"

namespace velvary::local_web::testing {

class ClientRuntime {
public:
    ClientRuntime() : thread_([this] { io_.run(); }) {}
    ~ClientRuntime() {
        client_->stop();
        work_.reset();
        io_.stop();
    }
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

    const std::shared_ptr<net::HttpClient>& client() const { return client_; }
    CloudHttp cloud(std::chrono::milliseconds timeout = cloud_request_timeout) const { return CloudHttp(client_, timeout); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::shared_ptr<net::HttpClient> client_ = std::make_shared<net::HttpClient>(io_.get_executor());
    std::jthread thread_;
};

}  // namespace velvary::local_web::testing
