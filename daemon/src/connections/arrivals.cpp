#include "velvary/daemon/connections/arrivals.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace velvary::daemon {

namespace asio = boost::asio;

asio::execution_context::id Arrivals::id;

Arrivals& Arrivals::of(const asio::any_io_executor& executor) {
    return asio::use_service<Arrivals>(asio::query(executor, asio::execution::context));
}

void Arrivals::arrived(const asio::any_io_executor& executor) {
    ++arriving_;
    if (!open_) open_.emplace(executor);
    // Each arrival gets its own hold; waiters already woken by an older one
    // that ran out wait again only for their next message.
    open_->expires_after(max_hold);
}

void Arrivals::settled() {
    if (arriving_ > 0) --arriving_;
    if (arriving_ == 0 && open_) open_->cancel();
}

asio::awaitable<void> Arrivals::wait_for_arrivals() {
    if (arriving_ == 0 || !open_ || open_->expiry() <= asio::steady_timer::clock_type::now()) co_return;
    boost::system::error_code ignored;
    co_await open_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void Arrivals::shutdown() { open_.reset(); }

}  // namespace velvary::daemon
