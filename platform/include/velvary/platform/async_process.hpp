#pragma once
// Waiting for a child on an Asio executor through its pidfd, without a thread
// per child and without SIGCHLD.

#include <boost/asio/awaitable.hpp>

#include "velvary/platform/process.hpp"

namespace velvary::platform {

// Completes when the child has ended and has been reaped. The child must
// outlive the wait (keep it in the coroutine that waits).
boost::asio::awaitable<Result<ExitStatus>> async_wait(Child& child);

}  // namespace velvary::platform
