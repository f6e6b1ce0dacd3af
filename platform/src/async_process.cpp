/*
 * Waits for a child to end without blocking the executor's thread: it awaits readability of a
 * pidfd, then collects the status with try_wait.
 */
#include "velvary/platform/async_process.hpp"

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace velvary::platform {

boost::asio::awaitable<Result<ExitStatus>> async_wait(Child& child) {
    // The outer result holds an error, the inner one is empty while the child runs. A child that
    // has already ended needs no descriptor.
    if (auto done = child.try_wait(); !done || *done) {
        if (!done) co_return std::unexpected(done.error());
        co_return **done;
    }
    // Close-on-exec like every descriptor the product opens.
    int fd = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return std::unexpected(os_error(errno));
    // The stream descriptor closes what it holds, so it gets the duplicate and the child's own
    // pidfd stays open.
    boost::asio::posix::stream_descriptor pidfd(co_await boost::asio::this_coro::executor, fd);
    for (;;) {
        boost::system::error_code ec;
        co_await pidfd.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(os_error(ec.value()));
        auto done = child.try_wait();
        if (!done) co_return std::unexpected(done.error());
        if (*done) co_return **done;
    }
}

}  // namespace velvary::platform
