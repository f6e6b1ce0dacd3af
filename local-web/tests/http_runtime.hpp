#pragma once
// The web server's HTTP client on a runtime of the test's own, so cloud
// requests can be awaited from any other runtime (run_now's, a task's).

#include <chrono>
#include <memory>

#include "velvary/local_web/server/cloud_http.hpp"
#include "velvary/net/http_runtime.hpp"

namespace velvary::local_web::testing {

class ClientRuntime {
public:
    const std::shared_ptr<net::HttpClient>& client() const { return runtime_.client(); }
    CloudHttp cloud(std::chrono::milliseconds timeout = cloud_request_timeout) const { return CloudHttp(client(), timeout); }

private:
    net::HttpRuntime runtime_;
};

}  // namespace velvary::local_web::testing
