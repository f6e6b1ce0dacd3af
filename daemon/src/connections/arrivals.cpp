#include "velvary/daemon/connections/arrivals.hpp"

#include <algorithm>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::daemon {

namespace asio = boost::asio;

asio::execution_context::id Arrivals::id;

Arrivals& Arrivals::of(const asio::any_io_executor& executor) {
    return asio::use_service<Arrivals>(asio::query(executor, asio::execution::context));
}

Arrivals::Entry Arrivals::arrived() { return holds_until_.insert(Clock::now() + max_hold); }

void Arrivals::settled(Entry entry) {
    holds_until_.erase(entry);
    if (holding(Clock::now())) return;
    for (auto* timer : waiting_) timer->cancel();
}

asio::awaitable<void> Arrivals::wait_for_arrivals() {
    auto now = Clock::now();
    if (shut_down_ || !holding(now)) co_return;
    const auto limit = now + max_hold;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Taken off the list however the wait ends, the runtime's shutdown included.
    struct Listed {
        Arrivals& arrivals;
        std::list<asio::steady_timer*>::iterator at;
        ~Listed() {
            if (!arrivals.shut_down_) arrivals.waiting_.erase(at);
        }
    } listed{*this, waiting_.insert(waiting_.end(), &timer)};
    // An arrival that came meanwhile may hold it longer; a wait cut short
    // by the last one settling sees nobody holding any more.
    while (!shut_down_ && now < limit && holding(now)) {
        timer.expires_at(std::min(limit, *holds_until_.rbegin()));
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        now = Clock::now();
    }
}

void Arrivals::shutdown() {
    shut_down_ = true;
    waiting_.clear();
}

}  // namespace velvary::daemon
