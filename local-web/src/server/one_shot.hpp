#pragma once
// A one-time wake-up for one waiting coroutine, safe to fire from any
// thread: a fire that comes before the wait began is kept for it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::local_web {

class OneShot {
public:
    explicit OneShot(const boost::asio::any_io_executor& executor) : channel_(executor, 1) {}
    void fire() { channel_.try_send(boost::system::error_code{}); }
    // True once fired; false when the wait was cancelled.
    boost::asio::awaitable<bool> wait() {
        auto [ec] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !ec;
    }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace velvary::local_web
